#pragma once

#include <QImage>
#include <QString>

#include "windows/look/rounded_frame.h"
#include "windows/main/frame_display.h"

class QLabel;
class QResizeEvent;

namespace velkarin {

class VideoImage;

// The black, rounded video area. It shows either a text on its label or an image, each held at
// the centre by hand and kept out of any layout, so their size never feeds back into the
// area's size: that follows the window's layout alone. The image is drawn by an opaque widget
// of its own (object name "video_image"), which scales and converts the picture as it paints,
// straight into the window's own pixels where it can, so showing a frame neither copies a
// picture in between nor lays anything out nor repaints the area beneath. GUI thread only.
class VideoFrame : public RoundedFrame {
    Q_OBJECT
public:
    explicit VideoFrame(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // Shows a text in place of any image.
    void show_text(const QString& text);

    // Shows `picture` in place of any text, until the next picture or text.
    void show_picture(DisplayPicture picture);
    // The image on screen (drawn anew for each call), or a null image while a text is shown.
    QImage shown_image() const;
    // Where the image is shown, in the area's coordinates.
    QRect image_geometry() const;
    // A notice over the middle of whatever the area shows, until clear_notice(); an empty
    // text clears it too.
    void show_notice(const QString& text);
    void clear_notice();
    // The notice on show, or an empty text.
    QString notice() const;

signals:
    // The area's size changed (images are fitted into it).
    void resized(QSize size);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void centre_label();
    void centre_notice();
    void centre_image();

    QLabel* label_;
    QLabel* notice_;
    VideoImage* image_;
};

}  // namespace velkarin
