/*
 * Shows a text or picture in one child label and a notice in a second one above it. Both are
 * placed by hand, so each change of content or of the area's size has to centre them again.
 */
#include "video_frame.h"

#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

#include "common/look_and_feel.h"

namespace velkarin {

VideoFrame::VideoFrame(QWidget* parent)
    : RoundedFrame(named_color("black"), 10, parent),
      label_(new QLabel(this)),
      notice_(new QLabel(this)) {
    label_->setFont(ui_font(14));
    label_->setAlignment(Qt::AlignCenter);
    set_text_color(*label_, named_color("white"));
    notice_->setFont(ui_font(16, true));
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setStyleSheet(
        "QLabel { color: white; background-color: rgba(0, 0, 0, 170);"
        " border-radius: 6px; padding: 10px 16px; }");
    // Hidden explicitly, since a child widget otherwise appears together with its parent.
    notice_->hide();
}

void VideoFrame::show_text(const QString& text) {
    label_->setText(text);
    centre_label();
}

void VideoFrame::show_image(const QImage& image) {
    label_->setPixmap(QPixmap::fromImage(image, Qt::NoFormatConversion));
    centre_label();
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
    // The text goes too, because notice() reads it from the label whether or not that is visible.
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
}

void VideoFrame::centre_label() {
    // The size must follow the new content before the position is worked out. In an area 640 wide,
    // a label 200 wide lands at x = 220; one 700 wide lands at -30 and is cut equally on both
    // sides.
    label_->adjustSize();
    label_->move((width() - label_->width()) / 2, (height() - label_->height()) / 2);
}

void VideoFrame::centre_notice() {
    notice_->adjustSize();
    notice_->move((width() - notice_->width()) / 2, (height() - notice_->height()) / 2);
}

}  // namespace velkarin
