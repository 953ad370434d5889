/*
 * Runs the owner's analyser on a stored part, fits a picture into a display area and maps scaled
 * pixel indices back to source ones; the functions share no state.
 */
#include "core/capture/frame_needs.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace velkarin {

namespace {

// Absorbs the rounding of a product that is meant to be a whole number of pixels.
constexpr double PIXEL_EPSILON = 1e-9;

}  // namespace

void analyse_part(const FrameNeeds& needs, CapturedFrame& frame) {
    if (!needs.analyser || !frame.is_part())
        return;
    try {
        frame.analysis = needs.analyser->analyse(frame.image, frame.origin, frame.full_size);
    } catch (const std::exception&) {
        // A throw skips the assignment, so an analysis already in the frame would otherwise stay.
        frame.analysis.reset();
    }
}

DisplayFit fit_to_area(cv::Size image, int area_width, int area_height) {
    if (area_width < 10 || area_height < 10) {
        area_width = 640;
        area_height = 480;
    }
    DisplayFit fit;
    fit.scale = std::min(static_cast<double>(area_width) / image.width,
                         static_cast<double>(area_height) / image.height);
    // 1920 x 1080 in 640 x 480 gives scale 1/3 and 640 x 360; the epsilon stops 639.9999999999
    // from truncating to 639.
    fit.size = cv::Size(static_cast<int>(image.width * fit.scale + PIXEL_EPSILON),
                        static_cast<int>(image.height * fit.scale + PIXEL_EPSILON));
    return fit;
}

std::vector<int> nearest_sources(int scaled_size, int source_size) {
    // The reciprocal of the quotient, as source_size / scaled_size may round differently and shift
    // an index. 10 to 4 gives 2.5, so 0, 2, 5, 7.
    const double inverse = 1.0 / (static_cast<double>(scaled_size) / source_size);
    std::vector<int> sources(static_cast<std::size_t>(std::max(scaled_size, 0)));
    for (int i = 0; i < scaled_size; ++i) {
        sources[static_cast<std::size_t>(i)] =
            std::min(static_cast<int>(std::floor(i * inverse)), source_size - 1);
    }
    return sources;
}

}  // namespace velkarin
