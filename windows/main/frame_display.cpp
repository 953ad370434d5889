#include "windows/main/frame_display.h"

#include <QtGlobal>
#include <atomic>
#include <bit>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "core/capture/byte_gather.h"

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
// scale factor, kept inside the image). Each shown row is picked from its source row by one
// ByteGather (the three bytes of its source pixel and an opaque alpha byte, in the order the
// machine keeps a 32-bit pixel); a row that repeats its source row, as when enlarging, is
// written again from the row already made.
void nearest_to_rgb32(const cv::Mat& bgr, QSize size, const QRect& part, uchar* origin,
                      qsizetype bytes_per_line) {
    const int left = part.left();
    const int width = part.width();
    const std::vector<int> columns = nearest_sources(size.width(), bgr.cols);
    // Byte k of a pixel in memory holds these bits of its value.
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr int BLUE = little ? 0 : 3;
    constexpr int GREEN = little ? 1 : 2;
    constexpr int RED = little ? 2 : 1;
    constexpr int ALPHA = little ? 3 : 0;
    std::vector<int> map(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        const int offset = columns[static_cast<std::size_t>(left + x)] * 3;
        int* pixel = map.data() + static_cast<std::size_t>(x) * 4;
        pixel[BLUE] = offset;
        pixel[GREEN] = offset + 1;
        pixel[RED] = offset + 2;
        pixel[ALPHA] = -1;
    }
    const ByteGather gather(std::move(map), bgr.cols * 3, 4, 0xff);
    const std::vector<int> source_rows = nearest_sources(size.height(), bgr.rows);
    PixelRow row(static_cast<std::size_t>(width) + ByteGather::SLACK / sizeof(QRgb));
    auto* const row_bytes = reinterpret_cast<std::uint8_t*>(row.data());
    int previous_sy = -1;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const int sy = source_rows[static_cast<std::size_t>(y)];
        if (sy != previous_sy) {
            previous_sy = sy;
            if (sy + 2 < bgr.rows)
                prefetch_row(bgr.ptr(sy + 2), bgr.cols * 3);
            gather.apply(bgr.ptr(sy), row_bytes);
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
