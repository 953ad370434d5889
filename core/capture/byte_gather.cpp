/*
 * Builds a row of bytes by picking a source byte by index for each target byte, or a fill value
 * where the index is negative. The constructor checks the map and, where the processor has SSSE3,
 * cuts it into runs that one 16-byte shuffle each can serve. apply and stream use these runs; when
 * there are none, both fall back to pick_bytes, which follows the map byte by byte.
 */
#include "core/capture/byte_gather.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELKARIN_BYTE_SHUFFLE 1
#endif

namespace velkarin {

namespace {

constexpr int WINDOW = 16;

#ifdef VELKARIN_BYTE_SHUFFLE
// The functions marked for ssse3 may run only where this is true; otherwise runs_ stays empty and
// they are not reached.
bool processor_shuffles() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

ByteGather::ByteGather(std::vector<int> map, int source_bytes, int unit, std::uint8_t fill)
    : map_(std::move(map)), fill_(fill) {
    const int size = target_bytes();
    if (unit < 1 || unit > WINDOW || size % unit != 0)
        throw std::invalid_argument("ByteGather: the map is not made of whole units");
    // Only the upper bound is checked, since a negative index is valid and asks for the fill byte.
    for (const int source : map_) {
        if (source >= source_bytes)
            throw std::invalid_argument("ByteGather: the map reads past the source row");
    }
#ifdef VELKARIN_BYTE_SHUFFLE
    if (!processor_shuffles() || source_bytes < WINDOW)
        return;
    // Greedy runs: as many whole units as keep their source bytes inside one 16-byte window.
    for (int start = 0; start < size;) {
        int low = INT_MAX;
        int high = -1;
        int end = start;
        // With 3-byte units a run takes at most five, 15 bytes, as a sixth would need 18.
        while (end < size && end + unit - start <= WINDOW) {
            int unit_low = low;
            int unit_high = high;
            for (int k = end; k < end + unit; ++k) {
                if (map_[static_cast<std::size_t>(k)] >= 0) {
                    unit_low = std::min(unit_low, map_[static_cast<std::size_t>(k)]);
                    unit_high = std::max(unit_high, map_[static_cast<std::size_t>(k)]);
                }
            }
            if (unit_high >= 0 && unit_high - unit_low >= WINDOW)
                break;
            low = unit_low;
            high = unit_high;
            end += unit;
        }
        if (end == start) {  // one unit spreads wider than the window
            // A single wide unit drops the runs already made too, so the whole row goes through
            // pick_bytes.
            runs_.clear();
            return;
        }
        byte_gather_detail::Run run{};
        run.target = start;
        run.bytes = end - start;
        // The 16-byte load must end inside the row: with 20 source bytes and low at 10 the run
        // reads from 4, and source byte 12 becomes mask index 8.
        run.source = std::min(high < 0 ? 0 : low, source_bytes - WINDOW);
        for (int i = 0; i < WINDOW; ++i) {
            const int source = start + i < end ? map_[static_cast<std::size_t>(start + i)] : -1;
            // A mask byte with its top bit set makes the shuffle give 0, into which the fill byte
            // is then ORed.
            run.mask[i] = source >= 0 ? static_cast<std::uint8_t>(source - run.source) : 0x80;
            run.fill[i] = start + i < end && source < 0 ? fill_ : 0;
        }
        runs_.push_back(run);
        start = end;
    }
#endif
}

#ifdef VELKARIN_BYTE_SHUFFLE
namespace {

__attribute__((target("ssse3"))) __m128i picked(const byte_gather_detail::Run& run,
                                                const std::uint8_t* source) {
    // These are aligned loads, so mask and fill have to lie on 16-byte boundaries.
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(run.mask));
    const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(run.fill));
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + run.source));
    return _mm_or_si128(_mm_shuffle_epi8(window, mask), fill);
}

__attribute__((target("ssse3"))) void shuffle_runs(const std::vector<byte_gather_detail::Run>& runs,
                                                   const std::uint8_t* source,
                                                   std::uint8_t* target) {
    // Stores 16 bytes even for a shorter run. The next run overwrites the zeros behind it, so the
    // order matters, and the target needs room for 16 bytes from the last run's start.
    for (const byte_gather_detail::Run& run : runs)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + run.target), picked(run, source));
}

__attribute__((target("ssse3"))) void stream_runs(const std::vector<byte_gather_detail::Run>& runs,
                                                  const std::uint8_t* source,
                                                  std::uint8_t* target) {
    for (const byte_gather_detail::Run& run : runs) {
        const __m128i bytes = picked(run, source);
        std::uint8_t* to = target + run.target;
        // The streaming store needs a 16-byte aligned address; a short run goes through lanes so
        // that nothing past its own bytes is written.
        if (run.bytes == WINDOW && reinterpret_cast<std::uintptr_t>(to) % WINDOW == 0) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), bytes);
        } else if (run.bytes == WINDOW) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        } else {
            alignas(16) std::uint8_t lanes[WINDOW];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
            std::memcpy(to, lanes, static_cast<std::size_t>(run.bytes));
        }
    }
}

}  // namespace
#endif

void ByteGather::apply(const std::uint8_t* source, std::uint8_t* target) const {
#ifdef VELKARIN_BYTE_SHUFFLE
    if (!runs_.empty()) {
        shuffle_runs(runs_, source, target);
        return;
    }
#endif
    pick_bytes(source, target);
}

void ByteGather::stream(const std::uint8_t* source, std::uint8_t* target) const {
#ifdef VELKARIN_BYTE_SHUFFLE
    if (!runs_.empty()) {
        stream_runs(runs_, source, target);
        return;
    }
#endif
    pick_bytes(source, target);
}

void ByteGather::pick_bytes(const std::uint8_t* source, std::uint8_t* target) const {
    const std::size_t size = map_.size();
    for (std::size_t k = 0; k < size; ++k)
        target[k] = map_[k] >= 0 ? source[map_[k]] : fill_;
}

}  // namespace velkarin
