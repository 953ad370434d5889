#include "core/capture/yuv_to_bgr.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>

extern "C" {
#include <libswscale/swscale.h>
}

namespace velkarin {

namespace {

// A 16.16 fixed-point value times 2^`bits`, rounded to 16 bits as the converter rounds it.
std::int16_t scaled_16(std::int64_t value_16_16, int bits) {
    const auto scaled =
        static_cast<int>((value_16_16 * (std::int64_t{1} << bits) + (1 << 15)) >> 16);
    return static_cast<std::int16_t>(scaled < -0x7fff ? -0x8000 : std::min(scaled, 0x7fff));
}

}  // namespace

YuvToBgr::YuvToBgr(const int inverse_table[4], bool full_range, int brightness, int contrast,
                   int saturation) {
    std::int64_t crv = inverse_table[0];
    std::int64_t cbu = inverse_table[1];
    std::int64_t cgu = -static_cast<std::int64_t>(inverse_table[2]);
    std::int64_t cgv = -static_cast<std::int64_t>(inverse_table[3]);
    std::int64_t cy = 1 << 16;
    std::int64_t oy = 0;
    if (full_range) {
        // Chroma spans 0 to 255 too: the table's factors are for 224 levels.
        crv = crv * 224 / 255;
        cbu = cbu * 224 / 255;
        cgu = cgu * 224 / 255;
        cgv = cgv * 224 / 255;
    } else {
        cy = cy * 255 / 219;
        oy = std::int64_t{16} << 16;
    }
    cy = (cy * contrast) >> 16;
    crv = (crv * contrast * saturation) >> 32;
    cbu = (cbu * contrast * saturation) >> 32;
    cgu = (cgu * contrast * saturation) >> 32;
    cgv = (cgv * contrast * saturation) >> 32;
    oy -= std::int64_t{256} * brightness;
    // Factors in 2^13ths (their products' high halves with samples times 8 are in whole
    // levels); the offset is subtracted from luma times 8.
    y_coeff_ = scaled_16(cy, 13);
    y_offset_ = scaled_16(oy, 3);
    v_to_r_ = scaled_16(crv, 13);
    u_to_b_ = scaled_16(cbu, 13);
    u_to_g_ = scaled_16(cgu, 13);
    v_to_g_ = scaled_16(cgv, 13);
}

YuvToBgr YuvToBgr::of(SwsContext& converter) {
    int* inverse_table = nullptr;
    int* table = nullptr;
    int source_range = 0;
    int target_range = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    sws_getColorspaceDetails(&converter, &inverse_table, &source_range, &table, &target_range,
                             &brightness, &contrast, &saturation);
    return YuvToBgr(inverse_table, source_range != 0, brightness, contrast, saturation);
}

// Both rows' arithmetic, 16 pixels at a time; `store` writes each block's blue, green and red
// bytes at pixel x.
template <typename Store>
void YuvToBgr::_convert(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                        int width, Store store) const {
    using namespace cv;
    const v_int16x8 y_coeff = v_setall_s16(y_coeff_);
    const v_int16x8 y_offset = v_setall_s16(y_offset_);
    const v_int16x8 chroma_offset = v_setall_s16(128 << 3);
    const v_int16x8 v_to_r = v_setall_s16(v_to_r_);
    const v_int16x8 u_to_b = v_setall_s16(u_to_b_);
    const v_int16x8 u_to_g = v_setall_s16(u_to_g_);
    const v_int16x8 v_to_g = v_setall_s16(v_to_g_);
    // Samples times 8 as signed 16-bit lanes, 8 at a time.
    const auto times8 = [](const v_uint8x16& samples, v_int16x8& low, v_int16x8& high) {
        v_uint16x8 low_u;
        v_uint16x8 high_u;
        v_expand(samples, low_u, high_u);
        low = v_reinterpret_as_s16(v_shl<3>(low_u));
        high = v_reinterpret_as_s16(v_shl<3>(high_u));
    };
    for (int x = 0; x < width; x += BLOCK_PX) {
        v_int16x8 y[2];
        v_int16x8 cu[2];
        v_int16x8 cv[2];
        times8(v_load(luma + x), y[0], y[1]);
        times8(v_load(u + x), cu[0], cu[1]);
        times8(v_load(v + x), cv[0], cv[1]);
        v_int16x8 b[2];
        v_int16x8 g[2];
        v_int16x8 r[2];
        for (int half = 0; half < 2; ++half) {
            // + and - saturate on 16-bit lanes, as the converter's additions do; the luma
            // offset wraps (it cannot overflow).
            const v_int16x8 yy = v_mul_hi(v_sub_wrap(y[half], y_offset), y_coeff);
            const v_int16x8 uu = cu[half] - chroma_offset;
            const v_int16x8 vv = cv[half] - chroma_offset;
            b[half] = yy + v_mul_hi(uu, u_to_b);
            r[half] = yy + v_mul_hi(vv, v_to_r);
            g[half] = yy + (v_mul_hi(uu, u_to_g) + v_mul_hi(vv, v_to_g));
        }
        store(x, v_pack_u(b[0], b[1]), v_pack_u(g[0], g[1]), v_pack_u(r[0], r[1]));
    }
}

void YuvToBgr::convert_row(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                           int width, std::uint8_t* bgr) const {
    _convert(luma, u, v, width,
             [bgr](int x, const cv::v_uint8x16& b, const cv::v_uint8x16& g,
                   const cv::v_uint8x16& r) { cv::v_store_interleave(bgr + 3 * x, b, g, r); });
}

void YuvToBgr::convert_row_pixels(const std::uint8_t* luma, const std::uint8_t* u,
                                  const std::uint8_t* v, int width, std::uint8_t* pixels) const {
    const cv::v_uint8x16 opaque = cv::v_setall_u8(0xff);
    const cv::hal::StoreMode mode = reinterpret_cast<std::uintptr_t>(pixels) % 16 == 0
                                        ? cv::hal::STORE_ALIGNED_NOCACHE
                                        : cv::hal::STORE_UNALIGNED;
    _convert(luma, u, v, width,
             [pixels, &opaque, mode](int x, const cv::v_uint8x16& b, const cv::v_uint8x16& g,
                                     const cv::v_uint8x16& r) {
                 cv::v_store_interleave(pixels + 4 * x, b, g, r, opaque, mode);
             });
}

}  // namespace velkarin
