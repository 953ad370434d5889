#include "windows/history/bar_chart.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/common/number_format.h"
#include "windows/look/look_and_feel.h"

namespace velkarin {

namespace {

constexpr int TICKS = 4;  // at most this many steps up the value axis
// The value axis spans no more than this, nor less than the floor: its round steps and their
// sums stay finite and above 0 whatever the values. A larger value draws as a full bar.
constexpr double VALUE_CAP = 1e300;
constexpr double VALUE_FLOOR = 1e-300;
constexpr int LEFT = 58;
constexpr int RIGHT = 12;
constexpr int TOP = 22;
constexpr int BOTTOM = 40;
constexpr const char* GRID = "#3F3F3F";
constexpr const char* AXIS = "#8A8A8A";

// The largest finite value, within VALUE_CAP; 0 below VALUE_FLOOR.
double largest(const std::vector<double>& values) {
    double top = 0.0;
    for (const double v : values)
        if (std::isfinite(v))
            top = std::max(top, v);
    return top < VALUE_FLOOR ? 0.0 : std::min(top, VALUE_CAP);
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double round_step(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw * (1 - 1e-12))
            return m * power;
    return 10 * power;
}

int decimals_for(double step) {
    return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

}  // namespace

BarChart::BarChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BarChart::set_data(Data data) {
    data_ = std::move(data);
    update();
}

BarChart::Axis BarChart::_axis() const {
    const double top = largest(data_.values);
    if (top <= 0)
        return {1.0, TICKS};
    const double step = round_step(top / TICKS);
    // A step is at least a quarter of the top: at most TICKS of them reach it.
    const int steps =
        static_cast<int>(std::clamp(std::ceil(top / step - 1e-9), 1.0, static_cast<double>(TICKS)));
    return {step, steps};
}

double BarChart::axis_max() const {
    const Axis axis = _axis();
    return axis.step * axis.steps;
}

QRectF BarChart::_plot_area() const {
    return QRectF(LEFT, TOP, std::max(1, width() - LEFT - RIGHT),
                  std::max(1, height() - TOP - BOTTOM));
}

QRectF BarChart::bar_rect(int index) const {
    if (index < 0 || index >= static_cast<int>(data_.values.size()))
        return {};
    const double value = data_.values[static_cast<std::size_t>(index)];
    if (!(value > 0))
        return {};
    const QRectF plot = _plot_area();
    const double slot = plot.width() / static_cast<double>(data_.values.size());
    const double gap = slot >= 6 ? std::max(1.0, slot * 0.2) : 0.0;
    const double height = std::min(value / axis_max(), 1.0) * plot.height();
    return QRectF(plot.left() + slot * index + gap / 2, plot.bottom() - height, slot - gap, height);
}

void BarChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::FRAME));
    const QRectF plot = _plot_area();
    const QColor text(theme::TEXT);
    const QFont font = ui_font(11);
    painter.setFont(font);
    const QFontMetrics metrics(font);

    // Value axis: grid lines at round steps, their values at the left.
    const Axis axis = _axis();
    const double step = axis.step;
    const int decimals = decimals_for(step);
    for (int i = 0; i <= axis.steps; ++i) {
        const double y = plot.bottom() - static_cast<double>(i) / axis.steps * plot.height();
        painter.setPen(QColor(i == 0 ? AXIS : GRID));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(text);
        painter.drawText(QRectF(0, y - 8, LEFT - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(format_fixed(i * step, decimals)));
    }
    painter.setPen(text);
    painter.drawText(QRectF(4, 2, width() - 8, TOP - 6), Qt::AlignLeft | Qt::AlignVCenter,
                     data_.value_title);

    for (std::size_t i = 0; i < data_.values.size(); ++i) {
        const QRectF bar = bar_rect(static_cast<int>(i));
        if (!bar.isEmpty())
            painter.fillRect(bar, QColor(BAR_COLOUR));
    }

    // Labels under their bars, then the category title.
    const double slot = plot.width() / std::max<double>(1.0, data_.values.size());
    for (std::size_t i = 0; i < data_.labels.size() && i < data_.values.size(); ++i) {
        if (data_.labels[i].isEmpty())
            continue;
        const double x = plot.left() + slot * (static_cast<double>(i) + 0.5);
        const int w = metrics.horizontalAdvance(data_.labels[i]) + 4;
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 3));
        painter.drawText(QRectF(x - w / 2.0, plot.bottom() + 4, w, 16), Qt::AlignCenter,
                         data_.labels[i]);
    }
    painter.drawText(QRectF(plot.left(), plot.bottom() + 20, plot.width(), 16), Qt::AlignCenter,
                     data_.category_title);

    if (largest(data_.values) <= 0 && !data_.empty_text.isEmpty()) {
        painter.setPen(named_color("gray"));
        painter.drawText(plot, Qt::AlignCenter, data_.empty_text);
    }
}

}  // namespace velkarin
