#include "windows/main/video_frame.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "windows/look/look_and_feel.h"

namespace velkarin {

// Paints its image, which covers it whole: opaque, so nothing beneath it is painted first.
class VideoImage : public QWidget {
public:
    explicit VideoImage(QWidget* parent) : QWidget(parent) {
        setObjectName("video_image");
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    QImage image;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.drawImage(event->rect(), image, event->rect());
    }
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

void VideoFrame::show_text(const QString& text) {
    image_->hide();
    label_->setText(text);
    label_->show();
    centre_label();
}

QImage& VideoFrame::image_buffer(const QSize& size) {
    if (image_->image.size() != size)
        image_->image = QImage(size, QImage::Format_RGB32);
    return image_->image;
}

void VideoFrame::show_image() {
    if (!label_->isHidden()) {
        label_->clear();
        label_->hide();
    }
    if (image_->size() != image_->image.size())
        centre_image();
    image_->show();
    image_->update();
}

QImage VideoFrame::shown_image() const {
    return image_->isHidden() ? QImage() : image_->image;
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
    emit resized(size());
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
    const QSize size = image_->image.size();
    image_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                        size.height());
}

}  // namespace velkarin
