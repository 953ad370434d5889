#include "windows/main/video_frame.h"

#include <QLabel>
#include <QMoveEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <utility>

#include "platform/window_pixels.h"
#include "windows/look/look_and_feel.h"

namespace velkarin {

// Paints its picture, which covers it whole: opaque, so nothing beneath it is painted first.
// Where the painter writes into an image of the screen's pixels at this widget's own scale (the
// window's backing store, or a grab), the picture is drawn straight into that image, in the
// parts the paint covers; elsewhere (a device pixel ratio other than 1, another device) it is
// drawn into an image of its own first, which the painter then scales.
class VideoImage : public QWidget {
public:
    explicit VideoImage(QWidget* parent) : QWidget(parent) {
        setObjectName("video_image");
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    DisplayPicture picture;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        if (QImage* target = pixels_of(painter)) {
            const QPoint offset(static_cast<int>(painter.deviceTransform().dx()),
                                static_cast<int>(painter.deviceTransform().dy()));
            const QRegion system_clip = painter.paintEngine()->systemClip();
            QRegion region = event->region() & QRect(QPoint(), picture.size) &
                             target->rect().translated(-offset);
            if (!system_clip.isEmpty())
                region &= system_clip.translated(-offset);
            uchar* origin = target->bits() + offset.y() * target->bytesPerLine() + offset.x() * 4;
            for (const QRect& part : region)
                draw_display_part(picture, part, origin, target->bytesPerLine());
            return;
        }
        // The image is kept for the next paint: on a screen of another pixel ratio every
        // frame comes this way.
        if (fallback_.size() != picture.size)
            fallback_ = QImage(picture.size, QImage::Format_RGB32);
        if (!fallback_.isNull())
            draw_display_part(picture, fallback_.rect(), fallback_.bits(),
                              fallback_.bytesPerLine());
        painter.drawImage(rect(), fallback_);
    }

private:
    // The image the painter writes into, where the picture can be drawn into it directly.
    static QImage* pixels_of(QPainter& painter) {
        QPaintEngine* engine = painter.paintEngine();
        QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image ||
            painter.deviceTransform().type() > QTransform::TxTranslate)
            return nullptr;
        auto* image = static_cast<QImage*>(device);
        const QImage::Format format = image->format();
        const bool takes_rgb32 = format == QImage::Format_RGB32 ||
                                 format == QImage::Format_ARGB32 ||
                                 format == QImage::Format_ARGB32_Premultiplied;
        return takes_rgb32 && image->devicePixelRatio() == 1.0 ? image : nullptr;
    }

    QImage fallback_;  // the picture drawn for a painter that cannot take it directly
};

VideoFrame::VideoFrame(QWidget* parent)
    : RoundedFrame(named_color("black"), 10, parent),
      label_(new QLabel(this)),
      notice_(new QLabel(this)),
      image_(new VideoImage(this)) {
    label_->setFont(ui_font(14));
    label_->setAlignment(Qt::AlignCenter);
    set_text_color(*label_, named_color("white"));
    notice_->setFont(ui_font(16, true));
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setStyleSheet(
        "QLabel { color: white; background-color: rgba(0, 0, 0, 170);"
        " border-radius: 6px; padding: 10px 16px; }");
    notice_->hide();
    image_->hide();
}

VideoFrame::~VideoFrame() = default;

void VideoFrame::show_text(const QString& text) {
    picture_on_show_ = false;
    hide_direct();
    image_->hide();
    label_->setText(text);
    label_->show();
    centre_label();
}

void VideoFrame::show_picture(DisplayPicture picture) {
    if (!label_->isHidden()) {
        label_->clear();
        label_->hide();
    }
    picture_on_show_ = true;
    image_->picture = std::move(picture);
    if (image_->size() != image_->picture.size)
        centre_image();
    if (show_directly())
        return;
    show_by_painting();
}

bool VideoFrame::show_directly() {
    if (!notice_->isHidden())
        return false;
    if (!pixels_tried_ && window()->isVisible()) {
        pixels_tried_ = true;
        pixels_ = open_window_pixels(*window());
        if (pixels_)
            emit picture_memory_changed();
    }
    if (!pixels_)
        return false;
    if (window()->devicePixelRatioF() != 1.0) {
        // Moved to a screen of another pixel ratio: the toolkit scales the picture.
        hide_direct();
        return false;
    }
    pixels_->place(direct_geometry());
    if (pixels_->put(image_->picture.image)) {
        direct_ = true;
        image_->hide();
        return true;
    }
    const WindowPixels::Target target = pixels_->begin();
    if (!target.bits) {
        // The server gave no buffers of this size: the toolkit paints the pictures from now on
        // (the rectangle goes with its owner).
        pixels_.reset();
        direct_ = false;
        emit picture_memory_changed();
        return false;
    }
    draw_display_part(image_->picture, QRect(QPoint(), image_->picture.size), target.bits,
                      target.bytes_per_line);
    pixels_->show();
    direct_ = true;
    image_->hide();
    return true;
}

void VideoFrame::show_by_painting() {
    hide_direct();
    image_->show();
    image_->update();
}

std::shared_ptr<PictureMemory> VideoFrame::picture_memory() const {
    return pixels_ ? pixels_->picture_memory() : nullptr;
}

QRect VideoFrame::direct_geometry() const {
    return QRect(image_->mapTo(window(), QPoint()), image_->size());
}

void VideoFrame::hide_direct() {
    if (!direct_)
        return;
    pixels_->hide();
    direct_ = false;
}

QImage VideoFrame::shown_image() const {
    return picture_on_show_ ? display_image(image_->picture) : QImage();
}

QRect VideoFrame::image_geometry() const {
    return image_->geometry();
}

void VideoFrame::show_notice(const QString& text) {
    if (text.isEmpty()) {
        clear_notice();
        return;
    }
    notice_->setText(text);
    // Drawn over the picture by the toolkit, which then paints the picture too.
    if (direct_)
        show_by_painting();
    centre_notice();
    notice_->raise();
    notice_->show();
}

void VideoFrame::clear_notice() {
    notice_->clear();
    notice_->hide();
}

QString VideoFrame::notice() const {
    return notice_->text();
}

void VideoFrame::resizeEvent(QResizeEvent* event) {
    RoundedFrame::resizeEvent(event);
    centre_label();
    centre_notice();
    centre_image();
    if (direct_)
        pixels_->place(direct_geometry());
    emit resized(size());
}

void VideoFrame::moveEvent(QMoveEvent* event) {
    RoundedFrame::moveEvent(event);
    if (direct_)
        pixels_->place(direct_geometry());
}

void VideoFrame::centre_label() {
    label_->adjustSize();
    label_->move((width() - label_->width()) / 2, (height() - label_->height()) / 2);
}

void VideoFrame::centre_notice() {
    notice_->adjustSize();
    notice_->move((width() - notice_->width()) / 2, (height() - notice_->height()) / 2);
}

void VideoFrame::centre_image() {
    const QSize size = image_->picture.size;
    image_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
}

}  // namespace velkarin
