#pragma once

#include <QColor>
#include <QFrame>

class QPaintEvent;

namespace velkarin {

// A frame that paints its background as a rounded rectangle in one colour; a transparent
// colour paints nothing. Children are laid out as in any QFrame. GUI thread only.
class RoundedFrame : public QFrame {
    Q_OBJECT
public:
    RoundedFrame(const QColor& fill, int corner_radius, QWidget* parent = nullptr);

    QColor fill_color() const { return fill_; }
    int corner_radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    int radius_;
};

}  // namespace velkarin
