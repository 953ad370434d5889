#pragma once

#include <QImage>
#include <opencv2/core/mat.hpp>

#include "core/capture/frame_needs.h"

namespace velkarin {

// cv::INTER_NEAREST by default; with high quality cv::INTER_AREA when shrinking and
// cv::INTER_LINEAR when enlarging or at scale 1.
int display_interpolation(double scale, bool high_quality);

// Draws the 8-bit BGR image into `out` (Format_RGB32, the size to show it at), scaled as
// cv::resize does with display_interpolation(scale, high_quality), pixel for pixel. Nearest
// neighbour, the default, reads each shown pixel straight from the image in one pass, with no
// image in between; the other interpolations resize with OpenCV first. `out` keeps its buffer.
void draw_display_image(const cv::Mat& bgr, double scale, bool high_quality, QImage& out);

}  // namespace velkarin
