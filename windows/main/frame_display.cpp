#include "windows/main/frame_display.h"

#include <QtGlobal>
#include <bit>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace velkarin {

namespace {

// Nearest-neighbour scaling of 8-bit BGR pixels into 32-bit 0xffRRGGBB pixels, choosing source
// rows and columns exactly as cv::resize does (floor of the position times the inverse of the
// scale factor, kept inside the image). A row that repeats its source row, as when enlarging,
// is copied from the row above. On little-endian machines a pixel is one unaligned 4-byte load
// (B, G, R and the next pixel's B, which the alpha byte then covers); the source's last column
// is read byte by byte so that no load reaches past its row.
void nearest_to_rgb32(const cv::Mat& bgr, QImage& out) {
    const int width = out.width();
    const int height = out.height();
    const int last_offset = (bgr.cols - 1) * 3;
    std::vector<int> column_offsets = nearest_sources(width, bgr.cols);
    int word_end = 0;  // the columns before it read a whole word
    for (int x = 0; x < width; ++x) {
        int& offset = column_offsets[static_cast<std::size_t>(x)];
        offset *= 3;
        if (std::endian::native == std::endian::little && offset < last_offset)
            word_end = x + 1;
    }
    const int* offsets = column_offsets.data();
    const std::vector<int> source_rows = nearest_sources(height, bgr.rows);
    int previous_sy = -1;
    for (int y = 0; y < height; ++y) {
        const int sy = source_rows[static_cast<std::size_t>(y)];
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        if (sy == previous_sy) {
            std::memcpy(row, out.constScanLine(y - 1), static_cast<std::size_t>(width) * 4);
            continue;
        }
        previous_sy = sy;
        const uchar* source = bgr.ptr(sy);
        for (int x = 0; x < word_end; ++x) {
            std::uint32_t word;
            std::memcpy(&word, source + offsets[x], sizeof word);
            row[x] = word | 0xff000000u;
        }
        for (int x = word_end; x < width; ++x) {
            const uchar* pixel = source + offsets[x];
            row[x] = 0xff000000u | (static_cast<QRgb>(pixel[2]) << 16) |
                     (static_cast<QRgb>(pixel[1]) << 8) | pixel[0];
        }
    }
}

}  // namespace

int display_interpolation(double scale, bool high_quality) {
    if (!high_quality)
        return cv::INTER_NEAREST;
    return scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR;
}

void draw_display_image(const cv::Mat& bgr, double scale, bool high_quality, QImage& out) {
    const int interpolation = display_interpolation(scale, high_quality);
    if (interpolation == cv::INTER_NEAREST) {
        nearest_to_rgb32(bgr, out);
        return;
    }
    cv::Mat resized;
    cv::resize(bgr, resized, cv::Size(out.width(), out.height()), 0, 0, interpolation);
    nearest_to_rgb32(resized, out);
}

}  // namespace velkarin
