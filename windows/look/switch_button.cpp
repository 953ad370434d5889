/*
 * Paints a checkable button as a pill-shaped track with a round knob, leaving clicks, keys and the
 * checked state to QAbstractButton. The size hint and the painting share the constants below, so a
 * change to one of them moves both together.
 */
#include "windows/look/switch_button.h"

#include <QPainter>

#include "windows/look/look_and_feel.h"

namespace velkarin {

namespace {

constexpr int TRACK_WIDTH = 36;
constexpr int TRACK_HEIGHT = 18;
constexpr int KNOB_INSET = 3;
constexpr int TEXT_GAP = 8;

}  // namespace

SwitchButton::SwitchButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// The 2 extra pixels leave one on either side of the track, where the focus outline is drawn; an
// empty text takes no gap either.
QSize SwitchButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int text_width = text().isEmpty() ? 0 : TEXT_GAP + metrics.horizontalAdvance(text());
    return {TRACK_WIDTH + text_width + 2, std::max(TRACK_HEIGHT, metrics.height()) + 4};
}

void SwitchButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QRectF track(1, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    QColor track_color(isChecked() ? theme::BUTTON : theme::TRACK);
    if (isChecked() && isDown())
        track_color = QColor(theme::BUTTON_HOVER);
    if (!isEnabled())
        track_color = track_color.darker(150);
    painter.setBrush(track_color);
    painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);

    // With these constants the knob is 18 - 2 * 3 = 12 pixels wide; the track runs from x 1 to 37,
    // so the knob starts at 4 when off and at 22 when on.
    const qreal knob = TRACK_HEIGHT - 2 * KNOB_INSET;
    const qreal knob_x =
        isChecked() ? track.right() - KNOB_INSET - knob : track.left() + KNOB_INSET;
    painter.setBrush(QColor(theme::KNOB));
    painter.drawEllipse(QRectF(knob_x, track.top() + KNOB_INSET, knob, knob));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(theme::BUTTON_HOVER), 1));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), TRACK_HEIGHT / 2.0 + 1,
                                TRACK_HEIGHT / 2.0 + 1);
    }

    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // Starts at 37 + 8 = 45 and takes the rest of the widget's width.
    const QRect text_rect(static_cast<int>(track.right()) + TEXT_GAP, 0,
                          width() - static_cast<int>(track.right()) - TEXT_GAP, height());
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace velkarin
