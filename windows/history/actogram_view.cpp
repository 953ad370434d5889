/*
 * Builds the controls around an ActogramChart and turns their state into what is read and how it
 * is drawn. Changes take one of two paths: bin width, range and day start go through _reload,
 * which reads the activity file again, while the display options go through _show, which hands the
 * actogram already read back to the chart. Both paths wait until load() has run once; until then
 * the controls merely hold their values, which load() then picks up. The view and the chart share
 * the same immutable actogram.
 */
#include "windows/history/actogram_view.h"

#include <QBuffer>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/common/console.h"
#include "core/common/local_time.h"
#include "core/common/number_format.h"
#include "core/common/text_file.h"
#include "windows/history/actogram_chart.h"
#include "windows/look/look_and_feel.h"
#include "windows/look/switch_button.h"

namespace velkarin {

// Sets the starting values before connecting the signals, so building the controls triggers no
// read. The clock is kept and asked again at each read and each redraw.
ActogramView::ActogramView(std::filesystem::path activity_file, Clock now, QWidget* parent)
    : QWidget(parent), activity_file_(std::move(activity_file)), now_(std::move(now)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* bins_row = new QHBoxLayout;
    bins_row->setSpacing(8);
    double_plot = new SwitchButton("ダブルプロット", this);
    double_plot->setChecked(true);
    bins_row->addWidget(double_plot);
    bins_row->addSpacing(10);
    bins_row->addWidget(new QLabel("集計間隔:", this));
    bin_picker = new QComboBox(this);
    // The minutes travel as item data, which choice() reads back, so the visible text can change
    // without affecting the bins. The range and day start pickers work the same way.
    for (const int minutes : ACTOGRAM_BIN_MINUTES)
        bin_picker->addItem(QString("%1分").arg(minutes), minutes);
    bin_picker->setCurrentIndex(bin_picker->findData(10));
    bins_row->addWidget(bin_picker);
    bins_row->addSpacing(10);
    bins_row->addWidget(new QLabel("期間:", this));
    range_picker = new QComboBox(this);
    for (const int days : RANGE_DAYS)
        range_picker->addItem(days > 0 ? QString("%1日").arg(days) : QString("すべて"), days);
    range_picker->setCurrentIndex(range_picker->findData(14));
    bins_row->addWidget(range_picker);
    bins_row->addSpacing(10);
    bins_row->addWidget(new QLabel("1日の開始時刻:", this));
    day_start_picker = new QComboBox(this);
    for (int hour = 0; hour < 24; ++hour)
        day_start_picker->addItem(QString("%1:00").arg(hour), hour);
    bins_row->addWidget(day_start_picker);
    bins_row->addStretch(1);
    column->addLayout(bins_row);

    auto* bars_row = new QHBoxLayout;
    bars_row->setSpacing(8);
    bars_row->addWidget(new QLabel("表示:", this));
    show_entries = new QRadioButton("検知数", this);
    show_distance = new QRadioButton("距離", this);
    show_entries->setChecked(true);
    bars_row->addWidget(show_entries);
    bars_row->addWidget(show_distance);
    bars_row->addSpacing(10);
    bars_row->addWidget(new QLabel("縦軸の最大値:", this));
    axis_max = new QDoubleSpinBox(this);
    axis_max->setRange(0.0, 1'000'000.0);
    axis_max->setDecimals(1);
    // Qt shows this text in place of the minimum, 0, which is also the value that makes the chart
    // scale to its largest bin. The lower limit must therefore stay 0.
    axis_max->setSpecialValueText("自動");
    axis_max->setMinimumWidth(100);
    bars_row->addWidget(axis_max);
    bars_row->addStretch(1);
    btn_save_image = new QPushButton("画像として保存", this);
    bars_row->addWidget(btn_save_image);
    column->addLayout(bars_row);

    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    chart = new ActogramChart;
    chart->setObjectName("actogram_chart");
    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The chart fills the viewport but is not squeezed below its minimum size, so a long range
    // scrolls vertically instead of flattening the rows.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(chart);
    column->addWidget(scroll, 1);

    auto* legend = new QLabel(
        "灰色: 欠測 (記録がないか映像がなかった時間がビンの半分を超える)  空白: ゼロまたはまだ先",
        this);
    set_text_color(*legend, named_color("gray"));
    column->addWidget(legend);

    auto* files_row = new QHBoxLayout;
    files_row->setSpacing(8);
    files_row->addWidget(new QLabel("名前:", this));
    name_entry = new QLineEdit("velkarin", this);
    name_entry->setMaximumWidth(160);
    files_row->addWidget(name_entry);
    btn_export_awd = new QPushButton("AWD形式で書き出す", this);
    files_row->addWidget(btn_export_awd);
    btn_export_csv = new QPushButton("ビンごとのCSVに書き出す", this);
    files_row->addWidget(btn_export_csv);
    files_row->addStretch(1);
    column->addLayout(files_row);

    const auto reload = [this] {
        if (loaded_)
            _reload();
    };
    const auto reshow = [this] {
        if (loaded_)
            _show();
    };
    connect(bin_picker, &QComboBox::currentIndexChanged, this, reload);
    connect(range_picker, &QComboBox::currentIndexChanged, this, reload);
    connect(day_start_picker, &QComboBox::currentIndexChanged, this, reload);
    connect(double_plot, &QAbstractButton::toggled, this, reshow);
    // One connection serves both radio buttons: they share a parent and exclude each other, so
    // choosing either one toggles show_distance. Connecting show_entries too would redraw twice
    // per switch.
    connect(show_distance, &QAbstractButton::toggled, this, reshow);
    connect(axis_max, &QDoubleSpinBox::valueChanged, this, reshow);
}

void ActogramView::load() {
    if (loaded_)
        return;
    // Set before the read and kept even if it fails, so a later load() does not retry; changing
    // the bin width, range or day start does.
    loaded_ = true;
    _reload();
}

// Dates are those of the rows, which run from day start to day start, not from midnight.
ActogramChoice ActogramView::choice() const {
    ActogramChoice choice;
    choice.bin_minutes = bin_picker->currentData().toInt();
    choice.day_start_hour = day_start_picker->currentData().toInt();
    // The last row is the one that holds now.
    choice.last_day = local_date(now_() - std::chrono::hours(choice.day_start_hour));
    const int days = range_picker->currentData().toInt();
    // The range includes the last day, hence days - 1: 14 days ending on 12/14 begin on 12/01.
    // Counting in sys_days carries over month and year ends. For 0, first_day stays as
    // ActogramChoice sets it.
    if (days > 0)
        choice.first_day =
            CalendarDay(std::chrono::sys_days(*choice.last_day) - std::chrono::days(days - 1));
    return choice;
}

std::string ActogramView::awd_name() const {
    return name_entry->text().toStdString();
}

// A failed read goes to the console and leaves no actogram, so the chart shows its empty text
// rather than the bins of the previous choice.
void ActogramView::_reload() {
    std::optional<Actogram> read;
    std::string error;
    if (!read_actogram(activity_file_, choice(), read, error)) {
        console_line("Activity log load error: " + error);
        read.reset();
    } else {
        if (read->left_out() > 0)
            console_line("Actogram: " + std::to_string(read->left_out()) +
                         " minutes left out (distance negative, not finite or above " +
                         format_fixed(MINUTE_LIMIT_M, 0) + " m)");
        if (read->clipped_days() > 0)
            console_line("Actogram: the first " + std::to_string(read->clipped_days()) +
                         " days of the range left out (too many bins)");
    }
    // Replaces the pointer instead of changing the old actogram, which the chart still holds until
    // _show passes on the new one.
    actogram_ = read ? std::make_shared<const Actogram>(std::move(*read)) : nullptr;
    _show();
}

void ActogramView::_show() {
    ActogramChart::Options options;
    options.double_plot = double_plot->isChecked();
    options.distance = show_distance->isChecked();
    options.axis_max = axis_max->value();
    // Taken anew each time, so a change of display options also moves the edge between begun and
    // blank bins.
    options.now = now_();
    chart->set_actogram(actogram_, options);
}

// Renders the chart itself rather than the scroll area, so rows scrolled out of view are in the
// picture too.
bool ActogramView::save_image(const std::filesystem::path& path, std::string& error) const {
    // With a device ratio of 1.5 the scale is 3, and a chart of 760 by 420 becomes 2280 by 1260
    // pixels. Setting the same ratio on the image lets the chart paint in its usual coordinates,
    // with finer detail.
    const qreal scale = 2.0 * chart->devicePixelRatioF();
    QImage image(chart->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised pixels, so it is filled before anything is drawn.
    image.fill(QColor(theme::FRAME));
    chart->render(&image);
    // Encoded in memory first, so a failure to make the PNG returns before the target path is
    // touched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        error = "cannot make the picture";
        return false;
    }
    return write_file_atomically(path, png.toStdString(), error);
}

}  // namespace velkarin
