#pragma once

#include <cstdint>

struct SwsContext;

namespace velkarin {

// The integer arithmetic with which FFmpeg's converter (libswscale's vector routine on x86, the
// one OpenCV's capture goes through) turns 4:2:0 and 4:2:2 samples into 8-bit BGR: 16-bit
// fixed point, each term the high half of a product, sums saturated. Built from the
// converter's colour-space details, it gives exactly that routine's pixels for any pairing of
// luma and chroma samples, so a picture can be converted a pixel at a time from samples picked
// out of a larger one. Plain values; any thread.
class YuvToBgr {
public:
    // `inverse_table` is the converter's four colour coefficients (crv, cbu, cgu, cgv in 16.16
    // fixed point), `full_range` whether luma spans 0 to 255 rather than 16 to 235, and the
    // adjustments as the converter holds them (brightness 0, contrast and saturation 1 << 16
    // unless set); see sws_getColorspaceDetails.
    YuvToBgr(const int inverse_table[4], bool full_range, int brightness, int contrast,
             int saturation);

    // The arithmetic of `converter` (a 4:2:0 or 4:2:2 to BGR context) as its colour-space
    // details stand now.
    static YuvToBgr of(SwsContext& converter);

    // Converts `width` pixels, pixel x from luma[x], u[x] and v[x], into `bgr` (3 bytes each).
    // The rows are read and written in blocks of 16 pixels: each input must have room for
    // `width` rounded up to a multiple of 16 samples, and `bgr` for as many pixels (what lies
    // past `width` is read and written but means nothing).
    void convert_row(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                     int width, std::uint8_t* bgr) const;

    // The same pixels as 32-bit ones (blue, green, red and an opaque alpha byte in memory:
    // 0xffRRGGBB on a little-endian machine) into `pixels`, which another processor or process
    // reads next (the display's memory): where `pixels` starts at a multiple of 32 bytes the
    // row goes past this core's caches, and the caller fences once it has written all rows
    // (std::atomic_thread_fence) before anything else is to see them. The same room as
    // convert_row's is read and written. In 256-bit vectors where the processor has them (x86
    // with AVX2), else in 128-bit ones.
    void convert_row_pixels(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                            int width, std::uint8_t* pixels) const;

    // Pixels per block of convert_row and convert_row_pixels.
    static constexpr int BLOCK_PX = 16;

    // Whether convert_row_pixels uses 256-bit vectors (x86 with AVX2, chosen at run time).
    bool wide() const { return wide_; }
    // The same arithmetic in 128-bit vectors only, as on a processor without AVX2.
    YuvToBgr narrow() const;

private:
    template <typename Store>
    void _convert(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, int width,
                  Store store) const;

    std::int16_t y_coeff_;
    std::int16_t y_offset_;
    std::int16_t v_to_r_;
    std::int16_t u_to_b_;
    std::int16_t u_to_g_;
    std::int16_t v_to_g_;
    bool wide_ = false;
};

}  // namespace velkarin
