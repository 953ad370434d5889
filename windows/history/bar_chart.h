#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

class QPaintEvent;

namespace velkarin {

// A bar chart painted on the dark theme: one bar per value from left to right, a value axis
// with round steps and grid lines, labels under chosen bars and a title for each axis. It draws
// only the figures it is given. GUI thread only.
class BarChart : public QWidget {
    Q_OBJECT
public:
    struct Data {
        std::vector<double> values;   // one bar each; negative values draw as 0
        std::vector<QString> labels;  // one per bar, or fewer; an empty text: no label
        QString value_title;          // beside the value axis, e.g. "距離 (m)"
        QString category_title;       // under the labels, e.g. "日付"
        QString empty_text;           // shown when no value is above 0
    };

    static constexpr const char* BAR_COLOUR = "#3B8ED0";

    explicit BarChart(QWidget* parent = nullptr);

    void set_data(Data data);
    const Data& data() const { return data_; }

    // Where bar `index` is drawn in the widget at its current size; empty for a bar of 0.
    QRectF bar_rect(int index) const;
    // The top of the value axis: a round number at or above the largest value (values that
    // are not finite left out, and the axis never above 1e300, so that it stays finite).
    double axis_max() const;

    QSize sizeHint() const override { return {400, 200}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The value axis: `steps` (1 to 4) round steps of `step` up from 0.
    struct Axis {
        double step = 1.0;
        int steps = 1;
    };

    QRectF _plot_area() const;
    Axis _axis() const;

    Data data_;
};

}  // namespace velkarin
