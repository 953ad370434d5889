#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <opencv2/core/mat.hpp>

#include "core/capture/frame_needs.h"

namespace velkarin {

// cv::INTER_NEAREST by default; with high quality cv::INTER_AREA when shrinking and
// cv::INTER_LINEAR when enlarging or at scale 1.
int display_interpolation(double scale, bool high_quality);

// What the video area shows: an 8-bit BGR image, or one of 32-bit pixels (blue, green, red,
// alpha: the capture worker's picture in the display's memory), and the size it is shown at. It is
// scaled by nearest neighbour as it is drawn (or drawn as it is, where the sizes agree), so the
// shown pixels are drawn once, straight into whatever holds the screen's pixels.
struct DisplayPicture {
    cv::Mat image;  // shared with its maker, who no longer writes it: read only
    QSize size;
};

// The picture that shows `image` at `size`, scaled as cv::resize does with
// display_interpolation(scale, high_quality): nearest neighbour keeps `image` as it is (it is
// scaled as it is drawn); the other interpolations resize it with OpenCV now.
DisplayPicture display_picture(const cv::Mat& image, QSize size, double scale, bool high_quality);

// Draws `part` (in the shown picture's pixels, inside it) of `picture` as 32-bit 0xffRRGGBB
// pixels (QImage::Format_RGB32), pixel for pixel as cv::resize with cv::INTER_NEAREST and a
// conversion to RGB give them. `origin` is where the picture's top-left pixel goes; a row
// starts `bytes_per_line` bytes after the one above. Writes nothing outside `part`. Any
// thread; reads `picture.image` only.
void draw_display_part(const DisplayPicture& picture, const QRect& part, uchar* origin,
                       qsizetype bytes_per_line);

// The whole picture as an image of its own (Format_RGB32).
QImage display_image(const DisplayPicture& picture);

}  // namespace velkarin
