#pragma once

#include <QAbstractButton>

class QPaintEvent;

namespace velkarin {

// An on/off switch drawn as a track with a sliding knob, its text to the right. Checkable;
// `clicked` is emitted only when the user flips it (mouse or space key), `toggled` also when
// code calls setChecked. GUI thread only.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace velkarin
