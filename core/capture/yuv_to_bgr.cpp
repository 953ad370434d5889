/*
 * Converts rows of 8-bit luma, U and V samples to blue, green and red bytes with 16-bit
 * fixed-point arithmetic, using the colour settings of a libswscale context. The constructor folds
 * range, brightness, contrast and saturation into six 16-bit numbers, and the row functions then
 * apply these to blocks of 16 pixels. Rows of 3-byte pixels go through the OpenCV vector template;
 * rows of 4-byte pixels do too, unless the processor has AVX2 and the wide path is on. Both paths
 * must keep the same order of operations, since saturation and the rounding of each product make
 * the result depend on it.
 */
#include "core/capture/yuv_to_bgr.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
// Set where the compiler offers per-function targets and the processor query used below; other
// builds have just the OpenCV path.
#define VELKARIN_AVX2_ROWS 1
#endif

extern "C" {
#include <libswscale/swscale.h>
}

namespace velkarin {

namespace {

// A 16.16 fixed-point value times 2^`bits`, rounded to 16 bits as the converter rounds it.
std::int16_t scaled_16(std::int64_t value_16_16, int bits) {
    // Adding half before the shift rounds to nearest. With 13 bits, 76309 (about 1.164) gives
    // 9538.6 and so 9539.
    const auto scaled =
        static_cast<int>((value_16_16 * (std::int64_t{1} << bits) + (1 << 15)) >> 16);
    // Saturates instead of wrapping: a factor of 4.0 at 13 bits would be 32768 and becomes 32767,
    // where a plain cast would turn it negative.
    return static_cast<std::int16_t>(scaled < -0x7fff ? -0x8000 : std::min(scaled, 0x7fff));
}

#ifdef VELKARIN_AVX2_ROWS
// Must be true before pixels_avx2 is called: that function is compiled for AVX2 whatever the rest
// of the program targets, and its instructions fault on a processor without it. The answer is kept
// after the first call.
bool processor_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// 16 samples times 8 as signed 16-bit lanes.
__attribute__((target("avx2"))) __m256i times8_avx2(const std::uint8_t* samples) {
    // Zero extension keeps samples above 127 positive, and the largest result, 255 * 8 = 2040,
    // fits a signed lane.
    return _mm256_slli_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples))), 3);
}

// convert_row_pixels with 16 pixels in each 256-bit register: the same 16-bit arithmetic lane
// for lane (products' high halves, saturated sums, the luma offset wrapping), then the bytes
// interleaved within each 128-bit half and the halves put in order.
__attribute__((target("avx2"))) void pixels_avx2(const std::int16_t coefficients[6],
                                                 const std::uint8_t* luma, const std::uint8_t* u,
                                                 const std::uint8_t* v, int width,
                                                 std::uint8_t* pixels) {
    const __m256i y_coeff = _mm256_set1_epi16(coefficients[0]);
    const __m256i y_offset = _mm256_set1_epi16(coefficients[1]);
    const __m256i v_to_r = _mm256_set1_epi16(coefficients[2]);
    const __m256i u_to_b = _mm256_set1_epi16(coefficients[3]);
    const __m256i u_to_g = _mm256_set1_epi16(coefficients[4]);
    const __m256i v_to_g = _mm256_set1_epi16(coefficients[5]);
    const __m256i chroma_offset = _mm256_set1_epi16(128 << 3);
    const __m256i opaque = _mm256_set1_epi16(0xff);
    // Within each half: bytes 0 to 7 and 8 to 15 taken in turn.
    const __m256i alternate =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    // Streaming stores fault on an address that is not a multiple of 32. One test covers the row,
    // because each block moves the target on by 64 bytes.
    const bool aligned = reinterpret_cast<std::uintptr_t>(pixels) % 32 == 0;
    // The last block is done whole even when the width is not a multiple of 16. A row of 20 pixels
    // reads 32 samples from each input and writes 128 bytes, so the inputs must be readable and
    // the target writable up to there. U and V need one sample per pixel, as they are indexed like
    // luma.
    for (int x = 0; x < width; x += YuvToBgr::BLOCK_PX) {
        const __m256i yy =
            _mm256_mulhi_epi16(_mm256_sub_epi16(times8_avx2(luma + x), y_offset), y_coeff);
        const __m256i uu = _mm256_subs_epi16(times8_avx2(u + x), chroma_offset);
        const __m256i vv = _mm256_subs_epi16(times8_avx2(v + x), chroma_offset);
        const __m256i b = _mm256_adds_epi16(yy, _mm256_mulhi_epi16(uu, u_to_b));
        const __m256i r = _mm256_adds_epi16(yy, _mm256_mulhi_epi16(vv, v_to_r));
        // The two chroma terms are added first, then luma. The scalar order matters once a sum
        // saturates, so it matches the green sum in _convert.
        const __m256i g = _mm256_adds_epi16(
            yy, _mm256_adds_epi16(_mm256_mulhi_epi16(uu, u_to_g), _mm256_mulhi_epi16(vv, v_to_g)));
        // Each half: blue and green of its 8 pixels in turn, and red and 255 in turn.
        const __m256i blue_green = _mm256_shuffle_epi8(_mm256_packus_epi16(b, g), alternate);
        const __m256i red_alpha = _mm256_shuffle_epi8(_mm256_packus_epi16(r, opaque), alternate);
        // Pixels 0 to 3 and 8 to 11, then 4 to 7 and 12 to 15.
        const __m256i low = _mm256_unpacklo_epi16(blue_green, red_alpha);
        const __m256i high = _mm256_unpackhi_epi16(blue_green, red_alpha);
        const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
        const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
        auto* target = reinterpret_cast<__m256i*>(pixels + 4 * x);
        if (aligned) {
            _mm256_stream_si256(target, first);
            _mm256_stream_si256(target + 1, second);
        } else {
            _mm256_storeu_si256(target, first);
            _mm256_storeu_si256(target + 1, second);
        }
    }
}
#endif

}  // namespace

YuvToBgr::YuvToBgr(const int inverse_table[4], bool full_range, int brightness, int contrast,
                   int saturation) {
    std::int64_t crv = inverse_table[0];
    std::int64_t cbu = inverse_table[1];
    // Green's factors are negated here so that the row code can add all chroma terms.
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
        // Stretches the 219 luma steps from 16 to 235 over 0 to 255: 65536 * 255 / 219 = 76309.
        cy = cy * 255 / 219;
        oy = std::int64_t{16} << 16;
    }
    // Contrast and saturation are 16.16 factors, so 65536 leaves a value unchanged. Luma takes one
    // of them and is shifted by 16; chroma takes both and is shifted by 32, in 64 bits because the
    // products exceed 32.
    cy = (cy * contrast) >> 16;
    crv = (crv * contrast * saturation) >> 32;
    cbu = (cbu * contrast * saturation) >> 32;
    cgu = (cgu * contrast * saturation) >> 32;
    cgv = (cgv * contrast * saturation) >> 32;
    // A brightness of 256 lowers the offset by one luma level, which brightens the picture. It
    // acts before the luma factor, so contrast scales it too.
    oy -= std::int64_t{256} * brightness;
    // Factors in 2^13ths (their products' high halves with samples times 8 are in whole
    // levels); the offset is subtracted from luma times 8.
    y_coeff_ = scaled_16(cy, 13);
    y_offset_ = scaled_16(oy, 3);
    v_to_r_ = scaled_16(crv, 13);
    u_to_b_ = scaled_16(cbu, 13);
    u_to_g_ = scaled_16(cgu, 13);
    v_to_g_ = scaled_16(cgv, 13);
#ifdef VELKARIN_AVX2_ROWS
    wide_ = processor_has_avx2();
#endif
}

// The copy keeps the coefficients but sends convert_row_pixels through _convert; convert_row does
// not depend on the flag.
YuvToBgr YuvToBgr::narrow() const {
    YuvToBgr copy = *this;
    copy.wide_ = false;
    return copy;
}

// Takes the settings as they are at this call; later changes to the converter do not reach the
// result. The output table and range are fetched because the call returns them, and are not used.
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
    // Whole blocks here as well, so `store` may be handed up to 15 pixels past the width.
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
            // Neutral chroma 128 becomes 0 and adds nothing; the range is -1024 to 1016, so this
            // subtraction never saturates.
            const v_int16x8 uu = cu[half] - chroma_offset;
            const v_int16x8 vv = cv[half] - chroma_offset;
            b[half] = yy + v_mul_hi(uu, u_to_b);
            r[half] = yy + v_mul_hi(vv, v_to_r);
            g[half] = yy + (v_mul_hi(uu, u_to_g) + v_mul_hi(vv, v_to_g));
        }
        store(x, v_pack_u(b[0], b[1]), v_pack_u(g[0], g[1]), v_pack_u(r[0], r[1]));
    }
}

// Each block writes 48 bytes: a width of 20 needs room for 96 bytes at `bgr`, not 60.
void YuvToBgr::convert_row(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                           int width, std::uint8_t* bgr) const {
    _convert(luma, u, v, width,
             [bgr](int x, const cv::v_uint8x16& b, const cv::v_uint8x16& g,
                   const cv::v_uint8x16& r) { cv::v_store_interleave(bgr + 3 * x, b, g, r); });
}

void YuvToBgr::convert_row_pixels(const std::uint8_t* luma, const std::uint8_t* u,
                                  const std::uint8_t* v, int width, std::uint8_t* pixels) const {
#ifdef VELKARIN_AVX2_ROWS
    if (wide_) {
        const std::int16_t coefficients[6] = {y_coeff_, y_offset_, v_to_r_,
                                              u_to_b_,  u_to_g_,   v_to_g_};
        pixels_avx2(coefficients, luma, u, v, width, pixels);
        return;
    }
#endif
    const cv::v_uint8x16 opaque = cv::v_setall_u8(0xff);
    // The uncached store needs 16-byte alignment, which 64-byte blocks preserve along the row.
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
