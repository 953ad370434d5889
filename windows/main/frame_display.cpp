#include "windows/main/frame_display.h"

#include <QtGlobal>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace velkarin {

namespace {

// One shown row of 32-bit pixels, made in a buffer that stays in the cache.
using PixelRow = std::vector<QRgb>;

// One 8-bit BGR pixel as 0xffRRGGBB.
QRgb rgb32_of(const uchar* bgr) {
    return 0xff000000u | (static_cast<QRgb>(bgr[2]) << 16) | (static_cast<QRgb>(bgr[1]) << 8) |
           bgr[0];
}

// Writes `width` pixels of `row` to `target` with stores that bypass the cache where the target
// is aligned for them: the window's pixels are read next by the display server, not by this
// thread, so reading each cache line in before overwriting it would only double the memory
// traffic. The caller fences once all rows are written (finish_rows).
void stream_row(const PixelRow& row, QRgb* target, int width) {
    int x = 0;
#if CV_SIMD128
    constexpr int LANES = cv::v_uint32x4::nlanes;
    for (; x < width && reinterpret_cast<std::uintptr_t>(target + x) % 16 != 0; ++x)
        target[x] = row[static_cast<std::size_t>(x)];
    for (; x + LANES <= width; x += LANES)
        cv::v_store_aligned_nocache(reinterpret_cast<unsigned*>(target + x),
                                    cv::v_load(reinterpret_cast<const unsigned*>(row.data() + x)));
#endif
    for (; x < width; ++x)
        target[x] = row[static_cast<std::size_t>(x)];
}

// Makes the rows written by stream_row visible to other threads and processes before anything
// written after.
void finish_rows() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// `width` 8-bit BGR pixels as 0xffRRGGBB, in vector code where there is one (B, G, R, 255 in
// memory is 0xffRRGGBB on little-endian machines).
void bgr_to_rgb32(const uchar* bgr, int width, PixelRow& row) {
    int x = 0;
#if CV_SIMD128
    if constexpr (std::endian::native == std::endian::little) {
        constexpr int LANES = cv::v_uint8x16::nlanes;
        const cv::v_uint8x16 opaque = cv::v_setall_u8(255);
        auto* out = reinterpret_cast<uchar*>(row.data());
        for (; x + LANES <= width; x += LANES) {
            cv::v_uint8x16 b, g, r;
            cv::v_load_deinterleave(bgr + x * 3, b, g, r);
            cv::v_store_interleave(out + x * 4, b, g, r, opaque);
        }
    }
#endif
    for (; x < width; ++x)
        row[static_cast<std::size_t>(x)] = rgb32_of(bgr + x * 3);
}

// Nearest-neighbour scaling of 8-bit BGR pixels into 32-bit 0xffRRGGBB pixels, choosing source
// rows and columns exactly as cv::resize does (floor of the position times the inverse of the
// scale factor, kept inside the image). A row that repeats its source row, as when enlarging,
// is written again from the row already made. On little-endian machines a pixel is one
// unaligned 4-byte load (B, G, R and the next pixel's B, which the alpha byte then covers); the
// source's last column is read byte by byte so that no load reaches past its row.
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
    PixelRow row(static_cast<std::size_t>(width));
    int previous_sy = -1;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const int sy = source_rows[static_cast<std::size_t>(y)];
        if (sy != previous_sy) {
            previous_sy = sy;
            const uchar* source = bgr.ptr(sy);
            for (int x = 0; x < word_end; ++x) {
                std::uint32_t word;
                std::memcpy(&word, source + offsets[static_cast<std::size_t>(x)], sizeof word);
                row[static_cast<std::size_t>(x)] = word | 0xff000000u;
            }
            for (int x = word_end; x < width; ++x)
                row[static_cast<std::size_t>(x)] =
                    rgb32_of(source + offsets[static_cast<std::size_t>(x)]);
        }
        stream_row(row, reinterpret_cast<QRgb*>(origin + y * bytes_per_line) + left, width);
    }
    finish_rows();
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
    if (bgr.cols == picture.size.width() && bgr.rows == picture.size.height()) {
        // Shown as it is: each row converted in the cache, then written out.
        PixelRow row(static_cast<std::size_t>(part.width()));
        for (int y = part.top(); y <= part.bottom(); ++y) {
            bgr_to_rgb32(bgr.ptr(y) + part.left() * 3, part.width(), row);
            stream_row(row, reinterpret_cast<QRgb*>(origin + y * bytes_per_line) + part.left(),
                       part.width());
        }
        finish_rows();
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
