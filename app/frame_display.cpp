#include "frame_display.h"

#include <QtGlobal>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace velkarin {

DisplayFit fit_to_area(cv::Size image, int area_width, int area_height) {
    if (area_width < 10 || area_height < 10) {
        area_width = 640;
        area_height = 480;
    }
    DisplayFit fit;
    fit.scale = std::min(static_cast<double>(area_width) / image.width,
                         static_cast<double>(area_height) / image.height);
    fit.size = cv::Size(static_cast<int>(image.width * fit.scale),
                        static_cast<int>(image.height * fit.scale));
    return fit;
}

int display_interpolation(double scale, bool high_quality) {
    if (!high_quality)
        return cv::INTER_NEAREST;
    return scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR;
}

QImage to_display_image(const cv::Mat& bgr, const DisplayFit& fit, bool high_quality) {
    cv::Mat resized;
    cv::resize(bgr, resized, fit.size, 0, 0, display_interpolation(fit.scale, high_quality));
    // The pixels go straight into the label's native format: a 32-bit 0xffRRGGBB image is, in
    // memory on a little-endian machine, blue, green, red, 255; Qt then shows it without a
    // conversion of its own.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    QImage image(resized.cols, resized.rows, QImage::Format_RGB32);
    cv::Mat pixels(resized.rows, resized.cols, CV_8UC4, image.bits(),
                   static_cast<std::size_t>(image.bytesPerLine()));
    cv::cvtColor(resized, pixels, cv::COLOR_BGR2BGRA);
#else
    QImage image(resized.cols, resized.rows, QImage::Format_RGB888);
    cv::Mat pixels(resized.rows, resized.cols, CV_8UC3, image.bits(),
                   static_cast<std::size_t>(image.bytesPerLine()));
    cv::cvtColor(resized, pixels, cv::COLOR_BGR2RGB);
#endif
    return image;
}

}  // namespace velkarin
