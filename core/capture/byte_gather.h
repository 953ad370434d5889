#pragma once

#include <cstdint>
#include <vector>

namespace velkarin {

namespace byte_gather_detail {

// `bytes` (up to 16) target bytes, at `target`, from the 16 source bytes at `source`: mask lane
// i picks source byte mask[i] (0x80 picks none), and fill[i] is ORed in.
struct Run {
    alignas(16) std::uint8_t mask[16];
    alignas(16) std::uint8_t fill[16];
    int target;
    int source;
    int bytes;
};

}  // namespace byte_gather_detail

// Picks the bytes of a row by a fixed map, the same for every row of a picture: target byte k
// is source byte map[k], or the fill byte where map[k] is negative (the alpha byte of a 32-bit
// pixel). This is how nearest-neighbour scaling reads a row, with the columns of the scaled
// size. Where the processor has a byte shuffle (x86 with SSSE3), each run of target bytes that
// comes from 16 source bytes is one load, one shuffle and one store; elsewhere, and for a map
// that cannot be cut so, one byte at a time. Made once per picture size by its user, applied by
// one thread at a time.
class ByteGather {
public:
    // `map` holds for each target byte its source byte (0 to source_bytes - 1) or -1 for
    // `fill`, and is cut into runs only between groups of `unit` target bytes (4 for 32-bit
    // pixels, 1 for single samples); its size is a multiple of `unit`, at most 16.
    ByteGather(std::vector<int> map, int source_bytes, int unit, std::uint8_t fill);

    // Writes the row's target_bytes() bytes to `target`, reading only the map's source bytes'
    // row (source_bytes of them). `target` needs room for SLACK bytes more: the vector code
    // writes past the end, and what it leaves there means nothing.
    void apply(const std::uint8_t* source, std::uint8_t* target) const;

    // The same row written to exactly its target_bytes() at `target`, for memory that another
    // processor or process reads next (a window's pixels): each 16 bytes that start at a
    // multiple of 16 go past this core's caches. The caller fences once it has written all rows
    // (std::atomic_thread_fence) before anything else is to see them.
    void stream(const std::uint8_t* source, std::uint8_t* target) const;

    int target_bytes() const { return static_cast<int>(map_.size()); }
    // Whether apply uses the byte shuffle (false on other processors, for sources shorter than
    // 16 bytes, and for maps that spread a unit over more than 16 source bytes).
    bool shuffles() const { return !runs_.empty(); }

    static constexpr int SLACK = 16;

private:
    // The map read one byte at a time, writing exactly the target bytes.
    void pick_bytes(const std::uint8_t* source, std::uint8_t* target) const;

    std::vector<int> map_;
    std::vector<byte_gather_detail::Run> runs_;
    std::uint8_t fill_;
};

// Asks for the first `bytes` of `row`, which the caller reads next: a picture made on another
// thread, or larger than this core's nearest caches, is mostly not in them.
inline void prefetch_row(const std::uint8_t* row, int bytes) {
    for (int offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(row + offset);
}

}  // namespace velkarin
