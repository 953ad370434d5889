// YuvToBgr against FFmpeg's own converter: every luma, U and V value, in video and full range
// and with the converter's adjustments set, and rows whose width is not a whole block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/capture/yuv_to_bgr.h"

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace velkarin {
namespace {

// A context as the capture makes one, without FFmpeg's note on full-range formats.
SwsContext* make_context(int width, int height, AVPixelFormat format) {
    av_log_set_level(AV_LOG_ERROR);
    return sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                          nullptr, nullptr, nullptr);
}

// A converter from 4:2:2 pictures of `width` x `height` in `format` to BGR, with the
// colour-space details set as given (or left as made where `details` is null).
struct Converter {
    struct Details {
        int colorspace;
        int brightness;
        int contrast;
        int saturation;
    };
    Converter(int width, int height, AVPixelFormat format, const Details* details)
        : width(width), height(height), context(make_context(width, height, format)) {
        if (context == nullptr || details == nullptr)
            return;
        int* inverse = nullptr;
        int* table = nullptr;
        int source_range = 0;
        int target_range = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        sws_getColorspaceDetails(context, &inverse, &source_range, &table, &target_range,
                                 &brightness, &contrast, &saturation);
        const int* coefficients = sws_getCoefficients(details->colorspace);
        sws_setColorspaceDetails(context, coefficients, source_range, table, target_range,
                                 details->brightness, details->contrast, details->saturation);
    }
    ~Converter() { sws_freeContext(context); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    YuvToBgr arithmetic() const { return YuvToBgr::of(*context); }

    // The BGR rows of a picture whose chroma samples are one per pair of pixels.
    std::vector<std::uint8_t> convert(const std::vector<std::uint8_t>& luma,
                                      const std::vector<std::uint8_t>& u,
                                      const std::vector<std::uint8_t>& v) const {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3 + 64);
        const std::uint8_t* const planes[] = {luma.data(), u.data(), v.data()};
        const int strides[] = {width, width / 2, width / 2};
        std::uint8_t* const target[] = {bgr.data()};
        const int target_strides[] = {width * 3};
        sws_scale(context, planes, strides, 0, height, target, target_strides);
        return bgr;
    }

    int width;
    int height;
    SwsContext* context;
};

struct Case {
    std::string name;
    AVPixelFormat format;
    bool adjusted;
};

TEST(YuvToBgr, GivesTheConvertersPixelsForEverySample) {
    constexpr int WIDTH = 512;   // luma 0 to 255, each twice with its pair's chroma
    constexpr int HEIGHT = 256;  // V 0 to 255; U is one picture each
    const Converter::Details adjustments{SWS_CS_ITU709, (10 << 16) / 100, (90 << 16) / 100,
                                         (120 << 16) / 100};
    for (const Case& c : {Case{"video range", AV_PIX_FMT_YUV422P, false},
                          Case{"full range", AV_PIX_FMT_YUVJ422P, false},
                          Case{"video range, BT.709, adjusted", AV_PIX_FMT_YUV422P, true}}) {
        SCOPED_TRACE(c.name);
        const Converter converter(WIDTH, HEIGHT, c.format, c.adjusted ? &adjustments : nullptr);
        ASSERT_NE(converter.context, nullptr);
        const YuvToBgr arithmetic = converter.arithmetic();
        std::vector<std::uint8_t> luma(WIDTH * HEIGHT);
        std::vector<std::uint8_t> u(WIDTH / 2 * HEIGHT);
        std::vector<std::uint8_t> v(WIDTH / 2 * HEIGHT);
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x)
                luma[static_cast<std::size_t>(y * WIDTH + x)] = static_cast<std::uint8_t>(x / 2);
            for (int x = 0; x < WIDTH / 2; ++x)
                v[static_cast<std::size_t>(y * WIDTH / 2 + x)] = static_cast<std::uint8_t>(y);
        }
        std::vector<std::uint8_t> row_luma(256);
        std::iota(row_luma.begin(), row_luma.end(), 0);
        std::vector<std::uint8_t> row_u(256);
        std::vector<std::uint8_t> row_v(256);
        std::vector<std::uint8_t> row_bgr(256 * 3);
        // 32-bit pixels by both ways, into rows aligned as the display's memory aligns them.
        const YuvToBgr ways[] = {arithmetic, arithmetic.narrow()};
        struct alignas(64) PixelRow {
            std::uint8_t bytes[256 * 4];
        };
        PixelRow pixel_rows[2];
        int differing = 0;
        for (int u_value = 0; u_value < 256; ++u_value) {
            std::fill(u.begin(), u.end(), static_cast<std::uint8_t>(u_value));
            std::fill(row_u.begin(), row_u.end(), static_cast<std::uint8_t>(u_value));
            const std::vector<std::uint8_t> expected = converter.convert(luma, u, v);
            for (int v_value = 0; v_value < HEIGHT; ++v_value) {
                std::fill(row_v.begin(), row_v.end(), static_cast<std::uint8_t>(v_value));
                arithmetic.convert_row(row_luma.data(), row_u.data(), row_v.data(), 256,
                                       row_bgr.data());
                for (int way = 0; way < 2; ++way)
                    ways[way].convert_row_pixels(row_luma.data(), row_u.data(), row_v.data(), 256,
                                                 pixel_rows[way].bytes);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                for (int x = 0; x < 256; ++x) {
                    for (int channel = 0; channel < 4; ++channel) {
                        // The even pixel of each pair: luma x.
                        const std::uint8_t want =
                            channel == 3 ? 0xff
                                         : expected[static_cast<std::size_t>(v_value * WIDTH * 3 +
                                                                             2 * x * 3 + channel)];
                        const std::uint8_t got[] = {
                            channel == 3 ? want
                                         : row_bgr[static_cast<std::size_t>(x * 3 + channel)],
                            pixel_rows[0].bytes[x * 4 + channel],
                            pixel_rows[1].bytes[x * 4 + channel]};
                        for (int row = 0; row < 3; ++row) {
                            if (want != got[row] && ++differing <= 5) {
                                ADD_FAILURE() << (row == 0   ? "BGR"
                                                  : row == 1 ? "pixels"
                                                             : "narrow")
                                              << ": Y " << x << " U " << u_value << " V " << v_value
                                              << " channel " << channel << ": " << int(got[row])
                                              << " instead of " << int(want);
                            }
                        }
                    }
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// A row that ends inside a block: its pixels as the converter gives them, and nothing written
// past the block it ends in.
TEST(YuvToBgr, ARowThatEndsInsideABlockWritesOnlyUpToThatBlocksEnd) {
    constexpr int WIDTH = 2 * 37;
    const Converter converter(WIDTH, 2, AV_PIX_FMT_YUV422P, nullptr);
    ASSERT_NE(converter.context, nullptr);
    std::mt19937 random(7);
    std::vector<std::uint8_t> luma(WIDTH * 2);
    std::vector<std::uint8_t> u(WIDTH);
    std::vector<std::uint8_t> v(WIDTH);
    for (std::vector<std::uint8_t>* samples : {&luma, &u, &v})
        for (std::uint8_t& sample : *samples)
            sample = static_cast<std::uint8_t>(random());
    // Each pair's luma twice, so that the even pixels are a row of 37 pixels of their own.
    for (int x = 0; x < WIDTH; x += 2)
        luma[static_cast<std::size_t>(x + 1)] = luma[static_cast<std::size_t>(x)];
    const std::vector<std::uint8_t> expected = converter.convert(luma, u, v);

    std::vector<std::uint8_t> row_luma(48);
    std::vector<std::uint8_t> row_u(48);
    std::vector<std::uint8_t> row_v(48);
    for (int x = 0; x < 37; ++x) {
        row_luma[static_cast<std::size_t>(x)] = luma[static_cast<std::size_t>(2 * x)];
        row_u[static_cast<std::size_t>(x)] = u[static_cast<std::size_t>(x)];
        row_v[static_cast<std::size_t>(x)] = v[static_cast<std::size_t>(x)];
    }
    std::vector<std::uint8_t> bgr(64 * 3, 0xAB);
    converter.arithmetic().convert_row(row_luma.data(), row_u.data(), row_v.data(), 37, bgr.data());
    for (int x = 0; x < 37; ++x) {
        SCOPED_TRACE(x);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(bgr[static_cast<std::size_t>(x * 3 + channel)],
                      expected[static_cast<std::size_t>(2 * x * 3 + channel)]);
    }
    for (std::size_t byte = 48 * 3; byte < bgr.size(); ++byte)
        ASSERT_EQ(bgr[byte], 0xAB) << byte;
}

// The 32-bit pixels of a row are the BGR row's with an opaque alpha byte, by either way, written
// at a start aligned for the stores past the caches and at ones that are not, and nothing past
// the block the row ends in. The 256-bit way is the one taken where the processor has it.
TEST(YuvToBgr, PixelRowsAreTheBgrRowsWithAnOpaqueAlpha) {
    const Converter converter(64, 2, AV_PIX_FMT_YUV420P, nullptr);
    ASSERT_NE(converter.context, nullptr);
    std::mt19937 random(11);
    std::vector<std::uint8_t> luma(64);
    std::vector<std::uint8_t> u(64);
    std::vector<std::uint8_t> v(64);
    for (std::vector<std::uint8_t>* samples : {&luma, &u, &v})
        for (std::uint8_t& sample : *samples)
            sample = static_cast<std::uint8_t>(random());
    const YuvToBgr arithmetic = converter.arithmetic();
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    EXPECT_EQ(arithmetic.wide(), __builtin_cpu_supports("avx2") != 0);
#endif
    EXPECT_FALSE(arithmetic.narrow().wide());
    for (const auto& [way, width, offset] :
         {std::tuple{arithmetic, 64, 0}, std::tuple{arithmetic, 37, 0},
          std::tuple{arithmetic, 64, 16}, std::tuple{arithmetic, 37, 4},
          std::tuple{arithmetic.narrow(), 64, 0}, std::tuple{arithmetic.narrow(), 37, 4}}) {
        std::vector<std::uint8_t> bgr(64 * 3);
        arithmetic.convert_row(luma.data(), u.data(), v.data(), width, bgr.data());
        {
            SCOPED_TRACE(::testing::Message() << width << " pixels at offset " << offset
                                              << (way.wide() ? "" : ", narrow"));
            alignas(32) std::uint8_t buffer[64 * 4 + 32];
            std::fill(std::begin(buffer), std::end(buffer), 0xAB);
            std::uint8_t* pixels = buffer + offset;
            way.convert_row_pixels(luma.data(), u.data(), v.data(), width, pixels);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            for (int x = 0; x < width; ++x) {
                SCOPED_TRACE(x);
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_EQ(pixels[x * 4 + channel],
                              bgr[static_cast<std::size_t>(x * 3 + channel)]);
                EXPECT_EQ(pixels[x * 4 + 3], 0xff);
            }
            const int blocks_px = (width + 15) / 16 * 16;
            for (std::size_t byte = static_cast<std::size_t>(offset + blocks_px * 4);
                 byte < sizeof buffer; ++byte)
                ASSERT_EQ(buffer[byte], 0xAB) << byte;
        }
    }
}

}  // namespace
}  // namespace velkarin
