/*
 * Turns the history records and the activity log into a table of totals, a bar per day and a bar
 * per ten minutes of a night. The constructor only lays out empty widgets; load does the
 * computing, once, and fills the totals and the day chart from the records and then nights_ from
 * the log. The picker carries each night's date as a day number, and choosing an entry leads
 * through the connected lambda to show_night. That method takes its figures from nights_ alone, so
 * no night has bars before load has run.
 */
#include "windows/history/charts_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <string>

#include "core/activity/activity_log.h"
#include "core/common/console.h"
#include "core/common/local_time.h"
#include "core/common/number_format.h"
#include "windows/history/bar_chart.h"
#include "windows/look/look_and_feel.h"

namespace velkarin {

namespace {

// The day chart's heading and its empty text spell out 30 themselves, so a change here needs both
// texts changed too.
constexpr int DAYS_SHOWN = 30;
constexpr int DAY_LABEL_EVERY = 3;     // days between labels, counted back from today
constexpr int NIGHT_LABEL_EVERY = 12;  // two hours of ten-minute bins

QString number_text(double value, int decimals) {
    return QString::fromStdString(format_fixed(value, decimals));
}

// "3 records", "1 record".
std::string count_text(long long count, const char* noun) {
    return std::to_string(count) + ' ' + noun + (count == 1 ? "" : "s");
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(14, true));
    return label;
}

}  // namespace

// Year, month and day are cast because a printf-style call needs plain integers. Here 5 March 2026
// gives "2026/03/05"; short_date_text does not pad and gives "3/5".
QString full_date_text(CalendarDay day) {
    return QString::asprintf("%04d/%02u/%02u", static_cast<int>(day.year()),
                             static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

QString short_date_text(CalendarDay day) {
    return QString::asprintf("%u/%u", static_cast<unsigned>(day.month()),
                             static_cast<unsigned>(day.day()));
}

ChartsView::ChartsView(std::filesystem::path activity_file, Clock now, QWidget* parent)
    : QWidget(parent), activity_file_(std::move(activity_file)), now_(std::move(now)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* top_row = new QHBoxLayout;
    auto* totals_box = new QWidget(this);
    totals_box->setObjectName("totals");
    totals_grid_ = new QGridLayout(totals_box);
    totals_grid_->setContentsMargins(0, 0, 10, 0);
    totals_grid_->setHorizontalSpacing(14);
    totals_grid_->addWidget(heading("合計", totals_box), 0, 0);
    top_row->addWidget(totals_box, 0, Qt::AlignTop);

    auto* day_column = new QVBoxLayout;
    day_column->addWidget(heading("日ごとの距離 (過去30日)", this));
    day_chart = new BarChart(this);
    day_chart->setObjectName("day_chart");
    day_column->addWidget(day_chart, 1);
    top_row->addLayout(day_column, 1);
    column->addLayout(top_row, 1);

    auto* night_row = new QHBoxLayout;
    night_row->addWidget(heading("夜ごとの活動 (10分ごとの距離, 12:00〜翌12:00)", this));
    night_row->addStretch(1);
    night_picker = new QComboBox(this);
    night_picker->setMinimumWidth(220);
    night_row->addWidget(night_picker);
    column->addLayout(night_row);
    night_chart = new BarChart(this);
    night_chart->setObjectName("night_chart");
    column->addWidget(night_chart, 1);

    // Choosing a night redraws only the night chart. An index below 0 means that the picker has no
    // current entry, as after clear(). The item data is the count of days since 1970-01-01 that
    // load stored.
    connect(night_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        const auto days_since_epoch = night_picker->itemData(index).toLongLong();
        show_night(CalendarDay(std::chrono::sys_days(std::chrono::days(days_since_epoch))));
    });
}

void ChartsView::load(const nlohmann::ordered_json& history_list) {
    if (loaded_)
        return;
    // Set before the work starts, so a log that fails to read is not tried again when the tab is
    // next shown.
    loaded_ = true;
    const CalendarDay today = local_date(now_());
    const HistoryTotals totals = history_totals(history_list, today);
    if (totals.left_out > 0)
        console_line("History graphs: " + count_text(totals.left_out, "record") +
                     " left out (turns or distance negative, not finite or above " +
                     format_fixed(RECORD_LIMIT, 0) + ")");
    _set_totals(totals);

    BarChart::Data days;
    const std::vector<DayMetres> per_day = metres_per_day(history_list, today, DAYS_SHOWN);
    for (std::size_t i = 0; i < per_day.size(); ++i) {
        days.values.push_back(per_day[i].distance_m);
        // Counts from the end, so that today, the last bar, is labelled whatever the number of
        // days. With 30 entries, i = 29 gives 0 and i = 26 gives 3, both labelled, and the
        // leftmost label falls on i = 2 (27).
        const bool labelled = (per_day.size() - 1 - i) % DAY_LABEL_EVERY == 0;
        days.labels.push_back(labelled ? short_date_text(per_day[i].day) : QString());
    }
    days.value_title = "距離 (m)";
    days.category_title = "日付";
    days.empty_text = "この30日間の記録はありません";
    day_chart->set_data(std::move(days));

    ActivityNights nights;
    ActivityReadStats stats;
    std::string error;
    // A failed read is only reported; the code goes on with the nights gathered so far, and the
    // picker is filled either way.
    if (!read_activity_log(
            activity_file_, [&nights](const ActivityLine& line) { nights.add(line); }, stats,
            error))
        console_line("Activity log load error: " + error);
    if (nights.left_out() > 0)
        console_line("Activity graphs: " + count_text(nights.left_out(), "minute") +
                     " left out (distance negative, not finite or above " +
                     format_fixed(MINUTE_LIMIT_M, 0) + " m)");
    nights_ = nights.nights();

    // The first addItem on an empty picker makes that entry current and would signal it, drawing a
    // night in the middle of the filling.
    night_picker->blockSignals(true);
    night_picker->clear();
    // The map is ordered by date, so walking it backwards lists the newest night first.
    for (auto it = nights_.rbegin(); it != nights_.rend(); ++it) {
        // A night runs from noon to noon and so ends on the next date. Adding the day to sys_days
        // carries over month and year ends: 12/31 is followed by 1/1.
        const CalendarDay next{std::chrono::sys_days(it->first) + std::chrono::days(1)};
        night_picker->addItem(full_date_text(it->first) + "〜" + short_date_text(next) + "  (" +
                                  number_text(it->second.total_m, 2) + " m)",
                              QVariant::fromValue<qlonglong>(
                                  std::chrono::sys_days(it->first).time_since_epoch().count()));
    }
    night_picker->blockSignals(false);
    night_picker->setEnabled(!nights_.empty());
    if (nights_.empty()) {
        night_picker->addItem("活動記録はありません");
        show_night(today);
    } else {
        // Index 0 is already current from the filling, so this emits no signal, and the night has
        // to be shown by the call below.
        night_picker->setCurrentIndex(0);
        show_night(nights_.rbegin()->first);
    }
}

void ChartsView::show_night(CalendarDay day) {
    BarChart::Data data;
    const auto found = nights_.find(day);
    // A day without an entry in nights_ keeps these zeros, and the chart then shows its empty
    // text.
    data.values.assign(NIGHT_BINS, 0.0);
    if (found != nights_.end())
        data.values.assign(found->second.distance_m.begin(), found->second.distance_m.end());
    // Six bins make an hour and the first starts at noon: bin 0 is "12:00", bin 72 is (12 + 12) %
    // 24, "0:00", and bin 84 is "2:00".
    for (int i = 0; i < NIGHT_BINS; ++i)
        data.labels.push_back(
            i % NIGHT_LABEL_EVERY == 0 ? QString::asprintf("%d:00", (12 + i / 6) % 24) : QString());
    data.value_title = "距離 (m)";
    data.category_title = "時刻";
    data.empty_text = "この夜の活動はありません";
    night_chart->set_data(std::move(data));
}

// Adds new labels to the grid under the heading in row 0 and removes none, so it relies on load
// calling it just once.
void ChartsView::_set_totals(const HistoryTotals& totals) {
    QWidget* box = totals_grid_->parentWidget();
    const auto add = [this, box](int row, int column, const QString& text, Qt::Alignment align) {
        auto* label = new QLabel(text, box);
        label->setAlignment(align | Qt::AlignVCenter);
        totals_grid_->addWidget(label, row, column);
        return label;
    };
    add(1, 1, "距離(m)", Qt::AlignRight)->setFont(ui_font(12, true));
    add(1, 2, "回転数", Qt::AlignRight)->setFont(ui_font(12, true));
    const std::pair<const char*, const RecordSums*> rows[] = {
        {"今日", &totals.today},
        {"7日間", &totals.last_7_days},
        {"30日間", &totals.last_30_days},
        {"全記録", &totals.all},
    };
    int row = 2;
    for (const auto& [title, sums] : rows) {
        add(row, 0, title, Qt::AlignLeft);
        // The object names count from 0 for today to 3 for all records, in the order of `rows`.
        add(row, 1, number_text(sums->distance_m, 2), Qt::AlignRight)
            ->setObjectName(QString("total_distance_%1").arg(row - 2));
        add(row, 2, number_text(sums->rotations, 1), Qt::AlignRight)
            ->setObjectName(QString("total_rotations_%1").arg(row - 2));
        ++row;
    }
    totals_grid_->setRowStretch(row, 1);
}

}  // namespace velkarin
