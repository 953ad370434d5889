#include "windows/look/rounded_frame.h"

#include <QPainter>

namespace velkarin {

RoundedFrame::RoundedFrame(const QColor& fill, int corner_radius, QWidget* parent)
    : QFrame(parent), fill_(fill), radius_(corner_radius) {
    setFrameShape(QFrame::NoFrame);
}

void RoundedFrame::paintEvent(QPaintEvent* /*event*/) {
    if (fill_.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // Never rounder than half the shorter side, so a thin rule stays a straight bar.
    const qreal r = std::min<qreal>(radius_, std::min(width(), height()) / 2.0);
    painter.drawRoundedRect(QRectF(rect()), r, r);
}

}  // namespace velkarin
