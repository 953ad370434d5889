#include "video_frame.h"

#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

#include "common/look_and_feel.h"

namespace velkarin {

VideoFrame::VideoFrame(QWidget* parent)
    : RoundedFrame(named_color("black"), 10, parent), label_(new QLabel(this)) {
    label_->setFont(ui_font(14));
    label_->setAlignment(Qt::AlignCenter);
    set_text_color(*label_, named_color("white"));
}

void VideoFrame::show_text(const QString& text) {
    label_->setText(text);
    centre_label();
}

void VideoFrame::show_image(const QImage& image) {
    label_->setPixmap(QPixmap::fromImage(image, Qt::NoFormatConversion));
    centre_label();
}

void VideoFrame::resizeEvent(QResizeEvent* event) {
    RoundedFrame::resizeEvent(event);
    centre_label();
}

void VideoFrame::centre_label() {
    label_->adjustSize();
    label_->move((width() - label_->width()) / 2, (height() - label_->height()) / 2);
}

}  // namespace velkarin
