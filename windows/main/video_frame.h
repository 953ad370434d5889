#pragma once

#include <QImage>
#include <QString>
#include <memory>

#include "windows/look/rounded_frame.h"
#include "windows/main/frame_display.h"

class QLabel;
class QMoveEvent;
class QResizeEvent;

namespace velkarin {

class PictureMemory;
class VideoImage;
class WindowPixels;

// The black, rounded video area. It shows either a text on its label or an image, each held at
// the centre by hand and kept out of any layout, so their size never feeds back into the
// area's size: that follows the window's layout alone. The image is drawn by an opaque widget
// of its own (object name "video_image"), which scales and converts the picture as it paints,
// straight into the window's own pixels where it can, so showing a frame neither copies a
// picture in between nor lays anything out nor repaints the area beneath. Where the display
// server takes pixels straight from this program (WindowPixels: X11 with shared memory), a
// picture is drawn there at once instead, past the toolkit's painting, while no notice is on
// show; the image widget then stays hidden. GUI thread only.
class VideoFrame : public RoundedFrame {
    Q_OBJECT
public:
    explicit VideoFrame(QWidget* parent = nullptr);
    ~VideoFrame() override;

    QLabel* label() const { return label_; }
    // Shows a text in place of any image.
    void show_text(const QString& text);

    // Shows `picture` in place of any text, until the next picture or text. Drawn on the
    // screen before it returns where shows_directly(), else at the next paint.
    void show_picture(DisplayPicture picture);
    // Whether the picture on show went straight to the display server.
    bool shows_directly() const { return direct_; }
    // Memory that pictures may be made in to go to the display server as they are, with no
    // copy (see WindowPixels::put); nullptr until the area knows of any (the first picture
    // after the window was shown), and where there is none.
    std::shared_ptr<PictureMemory> picture_memory() const;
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
    // picture_memory() changed.
    void picture_memory_changed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void centre_label();
    void centre_notice();
    void centre_image();
    // Draws the picture straight to the display server where it can; false where the image
    // widget must show it.
    bool show_directly();
    // The image widget shows the picture from now on.
    void show_by_painting();
    void hide_direct();
    // Where the picture is shown, in the window's pixels (the image widget's place, which
    // centre_image keeps at the picture's size).
    QRect direct_geometry() const;

    QLabel* label_;
    QLabel* notice_;
    VideoImage* image_;
    bool picture_on_show_ = false;
    std::unique_ptr<WindowPixels> pixels_;
    bool pixels_tried_ = false;  // opened once the window was shown, or found not to be possible
    bool direct_ = false;
};

}  // namespace velkarin
