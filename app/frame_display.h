#pragma once

#include <QImage>
#include <opencv2/core/mat.hpp>

namespace velkarin {

// The size at which an image of `image` pixels is shown in a video area of `area_width` x
// `area_height`: the largest that keeps the aspect ratio and fits, each side truncated towards
// zero. An area with a side under 10 pixels is not laid out yet and counts as 640 x 480.
struct DisplayFit {
    cv::Size size;
    double scale = 1.0;
};
DisplayFit fit_to_area(cv::Size image, int area_width, int area_height);

// cv::INTER_NEAREST by default; with high quality cv::INTER_AREA when shrinking and
// cv::INTER_LINEAR when enlarging or at scale 1.
int display_interpolation(double scale, bool high_quality);

// The BGR image scaled to the fit and turned into an RGB image for a label.
QImage to_display_image(const cv::Mat& bgr, const DisplayFit& fit, bool high_quality);

}  // namespace velkarin
