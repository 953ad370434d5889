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
void nearest_to_rgb32(const cv::Mat& bgr, QSize size, const QRect& part, uchar* origin,
                      qsizetype bytes_per_line) {
    const int left = part.left();
    const int width = part.width();
    const int last_offset = (bgr.cols - 1) * 3;
    const std::vector<int> columns = nearest_sources(size.width(), bgr.cols);
    std::vector<int> offsets(static_cast<std::size_t>(width));
    int word_end = 0;  // the columns before it read a whole word
    for (int x = 0; x < width; ++x) {
        const int offset = columns[static_cast<std::size_t>(left + x)] * 3;
        offsets[static_cast<std::size_t>(x)] = offset;
        if (std::endian::native == std::endian::little && offset < last_offset)
            word_end = x + 1;
    }
    const std::vector<int> source_rows = nearest_sources(size.height(), bgr.rows);
    int previous_sy = -1;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const int sy = source_rows[static_cast<std::size_t>(y)];
        auto* row = reinterpret_cast<QRgb*>(origin + y * bytes_per_line) + left;
        if (sy == previous_sy) {
            std::memcpy(row, reinterpret_cast<const uchar*>(row) - bytes_per_line,
                        static_cast<std::size_t>(width) * 4);
            continue;
        }
        previous_sy = sy;
        const uchar* source = bgr.ptr(sy);
        for (int x = 0; x < word_end; ++x) {
            std::uint32_t word;
            std::memcpy(&word, source + offsets[static_cast<std::size_t>(x)], sizeof word);
            row[x] = word | 0xff000000u;
        }
        for (int x = word_end; x < width; ++x) {
            const uchar* pixel = source + offsets[static_cast<std::size_t>(x)];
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

DisplayPicture display_picture(const cv::Mat& bgr, QSize size, double scale, bool high_quality) {
    const int interpolation = display_interpolation(scale, high_quality);
    if (interpolation == cv::INTER_NEAREST ||
        (bgr.cols == size.width() && bgr.rows == size.height()))
        return {bgr, size};
    DisplayPicture picture{cv::Mat(), size};
    cv::resize(bgr, picture.bgr, cv::Size(size.width(), size.height()), 0, 0, interpolation);
    return picture;
}

void draw_display_part(const DisplayPicture& picture, const QRect& part, uchar* origin,
                       qsizetype bytes_per_line) {
    const cv::Mat& bgr = picture.bgr;
    if (std::endian::native == std::endian::little && bgr.cols == picture.size.width() &&
        bgr.rows == picture.size.height()) {
        // Shown as it is: B, G, R, 255 in memory is 0xffRRGGBB, which OpenCV's vectorised
        // conversion writes straight into place.
        cv::Mat target(part.height(), part.width(), CV_8UC4,
                       origin + part.top() * bytes_per_line + part.left() * 4,
                       static_cast<std::size_t>(bytes_per_line));
        cv::cvtColor(bgr(cv::Rect(part.left(), part.top(), part.width(), part.height())), target,
                     cv::COLOR_BGR2BGRA);
        return;
    }
    nearest_to_rgb32(bgr, picture.size, part, origin, bytes_per_line);
}

QImage display_image(const DisplayPicture& picture) {
    QImage image(picture.size, QImage::Format_RGB32);
    if (!image.isNull())
        draw_display_part(picture, image.rect(), image.bits(), image.bytesPerLine());
    return image;
}

}  // namespace velkarin
