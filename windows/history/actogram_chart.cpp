/*
 * Turns an actogram held by shared pointer into bars, grid lines, labels and hover texts.
 * set_actogram stores the data and options together and schedules a repaint, and later geometry is
 * computed from them and the widget's current size, with nothing cached. _day_width and
 * _row_height give whole-pixel sizes that painting, row_rect and bin_at share, so a point under
 * the mouse maps back to the bin drawn there. Bins lie in one flat sequence, where day d starts at
 * d * bins_per_row().
 */
#include "windows/history/actogram_chart.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/common/local_time.h"
#include "core/common/number_format.h"
#include "windows/look/look_and_feel.h"

namespace velkarin {

namespace {

constexpr int LEFT = 100;  // the rows' labels
constexpr int RIGHT = 24;  // room for half of the last hour's label
constexpr int TOP = 26;    // the hours of the day
constexpr int BOTTOM = 6;
constexpr int LABEL_SPACING = 16;  // at least this many pixels between two row labels
constexpr const char* GRID = "#3F3F3F";
constexpr const char* AXIS = "#8A8A8A";

QString local_text(std::chrono::system_clock::time_point time, const char* pattern) {
    return QString::fromStdString(format_local_time(time, pattern));
}

}  // namespace

ActogramChart::ActogramChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // no text.
    setMouseTracking(true);
}

void ActogramChart::set_actogram(std::shared_ptr<const Actogram> actogram, Options options) {
    actogram_ = std::move(actogram);
    options_ = options;
    // The minimum height depends on the number of rows, so the layout has to ask for it again.
    updateGeometry();
    update();
}

// Grows with the rows: 90 rows need 26 + 6 + 90 * 4 = 392 pixels. No actogram counts as one row.
QSize ActogramChart::minimumSizeHint() const {
    const int rows = actogram_ ? actogram_->rows() : 0;
    return {LEFT + RIGHT + 200, TOP + BOTTOM + std::max(rows, 1) * MIN_ROW_HEIGHT};
}

double ActogramChart::_value(long long index) const {
    const ActogramBin& bin = actogram_->bins()[static_cast<std::size_t>(index)];
    return options_.distance ? bin.distance_m : static_cast<double>(bin.entries);
}

// Values that are not finite are skipped. Falls back to 1 when no value is above 0, because
// paintEvent divides by the result.
double ActogramChart::axis_max() const {
    if (options_.axis_max > 0)
        return options_.axis_max;
    double top = 0.0;
    if (actogram_)
        for (long long i = 0; i < static_cast<long long>(actogram_->bins().size()); ++i)
            if (std::isfinite(_value(i)))
                top = std::max(top, _value(i));
    return top > 0 ? top : 1.0;
}

// Rounds down, so a few pixels may stay unused at the right: a width of 1000 gives 876 / 2 = 438
// per day when double-plotted. At least 1, since bin_at divides by it.
int ActogramChart::_day_width() const {
    return std::max(1, (width() - LEFT - RIGHT) / _days_per_row());
}

int ActogramChart::_row_height() const {
    const int rows = actogram_ ? std::max(actogram_->rows(), 1) : 1;
    return std::max(MIN_ROW_HEIGHT, (height() - TOP - BOTTOM) / rows);
}

QRect ActogramChart::row_rect(int row) const {
    return {LEFT, TOP + row * _row_height(), _day_width() * _days_per_row(), _row_height()};
}

// Finds the day from the row plus the day column, then scales the rest of x to a bin. With days
// 300 pixels wide and 144 bins, x = 310 in row 2 is day 3, bin 10 * 144 / 300 = 4 of that day.
long long ActogramChart::bin_at(QPoint point) const {
    if (!actogram_ || actogram_->rows() == 0)
        return -1;
    const int row = (point.y() - TOP) / _row_height();
    const int x = point.x() - LEFT;
    // The test on y is needed beside the one on row: integer division rounds towards zero, so a
    // point just above TOP would otherwise count as row 0.
    if (point.y() < TOP || row >= actogram_->rows() || x < 0 || x >= _day_width() * _days_per_row())
        return -1;
    const int day = row + x / _day_width();
    // The second half of the last row has no day behind it when double-plotted.
    if (day >= actogram_->rows())
        return -1;
    const int n = actogram_->bins_per_row();
    return static_cast<long long>(day) * n +
           static_cast<long long>(x % _day_width()) * n / _day_width();
}

// Needs an actogram and an index within its bins; a -1 from bin_at must be filtered out first. The
// end time is the start of the next bin, so for the last bin bin_start is asked for one past the
// end.
QString ActogramChart::bin_text(long long index) const {
    const ActogramBin& bin = actogram_->bins()[static_cast<std::size_t>(index)];
    const auto start = actogram_->bin_start(index);
    const auto end = actogram_->bin_start(index + 1);
    return local_text(start, "%Y/%m/%d %H:%M") + "〜" + local_text(end, "%H:%M") + "\n検知数 " +
           QString::number(bin.entries) + ", 距離 " +
           QString::fromStdString(format_fixed(bin.distance_m, 2)) + " m\n欠測 " +
           QString::number(std::lround(actogram_->missing_share(index) * 100)) + "%";
}

void ActogramChart::mouseMoveEvent(QMouseEvent* event) {
    const long long index = bin_at(event->position().toPoint());
    if (index < 0)
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), bin_text(index), this);
}

// Draws the hours and the full-bar value first, so they also appear when there are no rows, then
// the exposed rows from cells of one or more bins.
void ActogramChart::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::FRAME));
    const QFont font = ui_font(11);
    painter.setFont(font);
    const QColor text(theme::TEXT);
    const int rows = actogram_ ? actogram_->rows() : 0;
    const int day_w = _day_width();
    const int row_h = _row_height();
    const int plot_w = day_w * _days_per_row();
    const int plot_bottom = TOP + rows * row_h;

    // The hours of the day above, with grid lines down through the rows.
    const int hours = 24 * _days_per_row();
    // Both layouts get eight steps across the plot: 48 hours by 6 or 24 hours by 3.
    const int hour_step = options_.double_plot ? 6 : 3;
    // Rows begin at the actogram's day start, not necessarily midnight: with a start of 6, the
    // line at h = 18 is labelled 0:00.
    const int start_hour =
        actogram_ ? std::stoi(format_local_time(actogram_->first_start(), "%H")) : 0;
    for (int h = 0; h <= hours; h += hour_step) {
        const int x = LEFT + h * plot_w / hours;
        painter.setPen(QColor(h % 24 == 0 ? AXIS : GRID));
        painter.drawLine(x, TOP - 3, x, std::max(plot_bottom, TOP) - 1);
        painter.setPen(text);
        painter.drawText(QRect(x - 24, 2, 48, TOP - 6), Qt::AlignCenter,
                         QString("%1:00").arg((start_hour + h) % 24));
    }
    // The value of a full bar, above the rows' labels and clear of the first hour's.
    painter.setFont(ui_font(10));
    painter.drawText(
        QRect(2, 2, LEFT - 28, TOP - 6), Qt::AlignLeft | Qt::AlignVCenter,
        "最大 " + QString::fromStdString(format_fixed(axis_max(), options_.distance ? 2 : 0)) +
            (options_.distance ? " m" : ""));
    painter.setFont(font);
    if (!actogram_ || rows == 0) {
        painter.setPen(named_color("gray"));
        painter.drawText(QRect(LEFT, TOP, plot_w, std::max(row_h, 40)), Qt::AlignCenter,
                         "この期間の活動記録はありません");
        return;
    }

    // The clamps need at least one row, which the return above ensures. They also cover an exposed
    // area that lies wholly in the margins.
    const int first_row = std::clamp((event->rect().top() - TOP) / row_h, 0, rows - 1);
    const int last_row = std::clamp((event->rect().bottom() - TOP) / row_h, 0, rows - 1);
    // Rounds up: rows 4 pixels high get a label every (16 + 3) / 4 = 4 rows, rows 20 pixels high
    // get one each.
    const int label_every = (LABEL_SPACING + row_h - 1) / row_h;
    const int n = actogram_->bins_per_row();
    // One cell per bin, or per pixel when a day has more bins than pixels, so no cell is narrower
    // than a pixel.
    const int cells = std::min(n, day_w);
    const double full = axis_max();
    // A row keeps one pixel free above its bars when it has room, so that rows stay apart.
    const int bar_room = row_h >= 6 ? row_h - 1 : row_h;
    const QColor bar_colour(BAR_COLOUR);
    const QColor missing_colour(MISSING_COLOUR);
    const auto total = static_cast<long long>(actogram_->bins().size());
    // Index just past the last bin that has begun. With 10-minute bins and now 25 minutes after
    // the first start, 2.5 rounds up to 3, so bins 0 to 2 count. A now before the first start
    // clamps to 0.
    long long last_begun = total;
    if (options_.now < actogram_->bin_start(total))
        last_begun = std::clamp(
            static_cast<long long>(std::ceil(
                std::chrono::duration<double>(options_.now - actogram_->first_start()).count() /
                (actogram_->bin_minutes() * 60.0))),
            0LL, total);
    for (int row = first_row; row <= last_row; ++row) {
        const int bottom = TOP + (row + 1) * row_h;
        for (int slot = 0; slot < _days_per_row() && row + slot < rows; ++slot) {
            const long long first_bin = static_cast<long long>(row + slot) * n;
            const int left = LEFT + slot * day_w;
            for (int c = 0; c < cells; ++c) {
                // A cell ends where the next begins, in bins and in pixels, so none is skipped or
                // drawn twice. For 144 bins on 100 pixels, cell 2 takes bins 2 and 3; for 144 bins
                // on 300 pixels, cells are 2 or 3 pixels wide.
                const long long from = first_bin + static_cast<long long>(c) * n / cells;
                const long long to = first_bin + static_cast<long long>(c + 1) * n / cells;
                const int x0 = left + c * day_w / cells;
                const int x1 = left + (c + 1) * day_w / cells;
                double value = 0.0;
                // These two flags keep three cases apart: not begun stays blank, begun but all
                // missing is grey, and measured with value 0 draws nothing.
                bool begun = false;
                bool measured = false;
                for (long long i = from; i < to && i < last_begun; ++i) {
                    begun = true;
                    if (actogram_->missing(i))
                        continue;
                    measured = true;
                    if (std::isfinite(_value(i)))
                        value = std::max(value, _value(i));
                }
                if (!begun)
                    continue;
                if (!measured) {
                    painter.fillRect(QRect(x0, bottom - bar_room, x1 - x0, bar_room),
                                     missing_colour);
                } else if (value > 0) {
                    // Values above the axis fill the bar room, and small ones keep one pixel so
                    // that they differ from zero. With full = 50 and 19 pixels of room, 20 gives
                    // 7.6, drawn as 8.
                    const int h = std::max(
                        1, static_cast<int>(std::lround(std::min(value / full, 1.0) * bar_room)));
                    painter.fillRect(QRect(x0, bottom - h, x1 - x0, h), bar_colour);
                }
            }
        }
        // The line takes the pixel that bar_room left free at the top of the row, so it does not
        // cross a bar.
        if (bar_room < row_h) {
            painter.setPen(QColor(GRID));
            painter.drawLine(LEFT, bottom - row_h, LEFT + plot_w - 1, bottom - row_h);
        }
        // Labels count back from the newest row, which always has one.
        if ((rows - 1 - row) % label_every == 0) {
            painter.setPen(text);
            painter.drawText(QRect(0, bottom - row_h / 2 - 8, LEFT - 8, 16),
                             Qt::AlignRight | Qt::AlignVCenter,
                             local_text(actogram_->row_start(row), "%m/%d %H:%M"));
        }
    }
}

}  // namespace velkarin
