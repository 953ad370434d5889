#pragma once

#include <QImage>
#include <QString>

#include "common/rounded_frame.h"

class QLabel;
class QResizeEvent;

namespace velkarin {

// The black, rounded video area with its label held at the centre by hand. The label is not in
// a layout, so its content (a text, or an image as large as the area) never feeds back into the
// area's size: the area's size follows the window's layout alone. GUI thread only.
class VideoFrame : public RoundedFrame {
    Q_OBJECT
public:
    explicit VideoFrame(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // Shows a text in place of any image.
    void show_text(const QString& text);
    // Shows an image in place of any text.
    void show_image(const QImage& image);
    // A notice over the middle of whatever the label shows, until clear_notice(); an empty
    // text clears it too.
    void show_notice(const QString& text);
    void clear_notice();
    // The notice on show, or an empty text.
    QString notice() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void centre_label();
    void centre_notice();

    QLabel* label_;
    QLabel* notice_;
};

}  // namespace velkarin
