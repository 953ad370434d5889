#include "windows/main/frame_display.h"

#include <QtGlobal>
#include <atomic>
#include <bit>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/capture/byte_gather.h"

namespace velkarin {

int display_interpolation(double scale, bool high_quality) {
    if (!high_quality)
        return cv::INTER_NEAREST;
    return scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR;
}

DisplayPicture display_picture(const cv::Mat& image, QSize size, double scale, bool high_quality) {
    const int interpolation = display_interpolation(scale, high_quality);
    if (interpolation == cv::INTER_NEAREST ||
        (image.cols == size.width() && image.rows == size.height()))
        return {image, size};
    DisplayPicture picture{cv::Mat(), size};
    cv::resize(image, picture.image, cv::Size(size.width(), size.height()), 0, 0, interpolation);
    return picture;
}

namespace {

// The ByteGather that picks `width` shown 32-bit pixels from the `left`th on, of a row
// `shown_width` pixels wide scaled by nearest neighbour from `source_width` pixels of
// `source_bytes` (BGR, or BGR and alpha), as cv::resize picks the columns: the three colour
// bytes of the source pixel and an opaque alpha byte, in the order the machine keeps a 32-bit
// pixel. Kept per thread for the last size asked for, since the window draws frame after frame
// at one size.
const ByteGather& row_gather(int source_width, int source_bytes, int shown_width, int left,
                             int width) {
    struct Size {
        int source_width;
        int source_bytes;
        int shown_width;
        int left;
        int width;
        bool operator==(const Size&) const = default;
    };
    thread_local std::optional<Size> made_for;
    thread_local std::optional<ByteGather> gather;
    const Size size{source_width, source_bytes, shown_width, left, width};
    if (made_for == size)
        return *gather;
    const std::vector<int> columns = nearest_sources(shown_width, source_width);
    // Byte k of a pixel in memory holds these bits of its value.
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr int BLUE = little ? 0 : 3;
    constexpr int GREEN = little ? 1 : 2;
    constexpr int RED = little ? 2 : 1;
    constexpr int ALPHA = little ? 3 : 0;
    std::vector<int> map(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        const int offset = columns[static_cast<std::size_t>(left + x)] * source_bytes;
        int* pixel = map.data() + static_cast<std::size_t>(x) * 4;
        pixel[BLUE] = offset;
        pixel[GREEN] = offset + 1;
        pixel[RED] = offset + 2;
        pixel[ALPHA] = -1;
    }
    gather.emplace(std::move(map), source_width * source_bytes, 4, 0xff);
    made_for = size;
    return *gather;
}

}  // namespace

// Nearest-neighbour scaling as cv::resize chooses the rows and columns (floor of the position
// times the inverse of the scale factor, kept inside the image; at the picture's own size, each
// pixel its own), each row picked by row_gather and written past the cache: the window's pixels
// are read next by the display server, not by this thread, so reading each cache line in before
// overwriting it would only double the memory traffic. One fence at the end makes the rows
// visible before anything written after them.
void draw_display_part(const DisplayPicture& picture, const QRect& part, uchar* origin,
                       qsizetype bytes_per_line) {
    const cv::Mat& image = picture.image;
    const int left = part.left();
    const int source_bytes = static_cast<int>(image.elemSize());
    const ByteGather& gather =
        row_gather(image.cols, source_bytes, picture.size.width(), left, part.width());
    const std::vector<int> source_rows = nearest_sources(picture.size.height(), image.rows);
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const int sy = source_rows[static_cast<std::size_t>(y)];
        if (y + 1 <= part.bottom() && source_rows[static_cast<std::size_t>(y) + 1] != sy) {
            prefetch_row(image.ptr(source_rows[static_cast<std::size_t>(y) + 1]),
                         image.cols * source_bytes);
        }
        gather.stream(image.ptr(sy), origin + y * bytes_per_line + left * 4);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

QImage display_image(const DisplayPicture& picture) {
    QImage image(picture.size, QImage::Format_RGB32);
    if (!image.isNull())
        draw_display_part(picture, image.rect(), image.bits(), image.bytesPerLine());
    return image;
}

}  // namespace velkarin
