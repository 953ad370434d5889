#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>

#include "core/activity/actogram.h"

class QMouseEvent;
class QPaintEvent;

namespace velkarin {

// An actogram painted on the dark theme: one row per day of the actogram, oldest at the top,
// its bins as bars from left to right (each row two days wide when double-plotted: the day and
// the next, so the second half of a row repeats as the first half of the row below), the row's
// local start at its left and the hours of the day above. A missing bin is a grey band the
// height of the row; a bin that has not begun yet (after `now`) is left blank. Where a row has
// more bins than pixels, each pixel column shows the largest of its bins, and is grey only
// when all its bins that have begun are missing. Paints only the rows in the exposed area.
// Hovering over a bin shows its time, entries, distance and missing share. It draws only the
// actogram it is given. GUI thread only.
class ActogramChart : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool double_plot = true;
        bool distance = false;  // bar heights from metres instead of entries
        double axis_max = 0.0;  // the value of a full bar; 0: the largest bin of the actogram
        // Bins that begin after this are not drawn.
        std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point::max();
    };

    static constexpr const char* BAR_COLOUR = "#3B8ED0";
    static constexpr const char* MISSING_COLOUR = "#5C5C5C";
    // Rows are never lower than this: a long range grows the widget instead (it sits in a
    // scroll area).
    static constexpr int MIN_ROW_HEIGHT = 4;

    explicit ActogramChart(QWidget* parent = nullptr);

    void set_actogram(std::shared_ptr<const Actogram> actogram, Options options);
    const Options& options() const { return options_; }

    // The value of a full bar: options().axis_max when set, else the largest bin (at least 1).
    double axis_max() const;
    // Where row `row`'s bars are drawn: both days of a double-plotted row, whole pixels.
    QRect row_rect(int row) const;
    // The bin under `point`, or -1.
    long long bin_at(QPoint point) const;
    // The hover text of bin `index`: "12/14 22:10〜22:20", its entries, metres and missing share.
    QString bin_text(long long index) const;

    QSize sizeHint() const override { return {760, 420}; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int _days_per_row() const { return options_.double_plot ? 2 : 1; }
    int _day_width() const;
    int _row_height() const;
    double _value(long long index) const;

    std::shared_ptr<const Actogram> actogram_;
    Options options_;
};

}  // namespace velkarin
