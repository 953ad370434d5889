// Picking a row's bytes by a map: the vector code against the map read byte by byte, for the
// maps that nearest-neighbour scaling makes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/capture/byte_gather.h"
#include "core/capture/frame_needs.h"

namespace velkarin {
namespace {

// What the map asks for, one byte at a time.
std::vector<std::uint8_t> expected_row(const std::vector<int>& map,
                                       const std::vector<std::uint8_t>& source, std::uint8_t fill) {
    std::vector<std::uint8_t> row;
    for (const int k : map)
        row.push_back(k >= 0 ? source[static_cast<std::size_t>(k)] : fill);
    return row;
}

// A source row of distinct-looking bytes, `bytes` long.
std::vector<std::uint8_t> source_row(int bytes) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        row[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
    return row;
}

// Single samples of a row of `source` samples scaled to `shown` columns.
std::vector<int> sample_map(int shown, int source) {
    return nearest_sources(shown, source);
}

// 3-byte pixels of a row of `source` pixels scaled to `shown` 4-byte pixels, alpha last.
std::vector<int> pixel_map(int shown, int source) {
    std::vector<int> map;
    for (const int column : nearest_sources(shown, source)) {
        map.insert(map.end(), {column * 3, column * 3 + 1, column * 3 + 2, -1});
    }
    return map;
}

struct Case {
    std::string name;
    std::vector<int> map;
    int source_bytes;
    int unit;
    bool shuffles;  // on a processor with a byte shuffle
};

TEST(ByteGather, PicksWhatTheMapAsksForAndWritesNothingPastItsSlack) {
    std::vector<int> wide_unit = pixel_map(8, 40);
    wide_unit[1] = 39;  // one pixel's bytes 36 bytes apart
    const std::vector<Case> cases = {
        {"luma shrunk 1920 -> 720", sample_map(720, 1920), 1920, 1, true},
        {"chroma shrunk 960 -> 720", sample_map(720, 960), 960, 1, true},
        {"samples enlarged 100 -> 333", sample_map(333, 100), 100, 1, true},
        {"samples shrunk by 16 or more", sample_map(40, 1000), 1000, 1, true},
        {"samples 17 -> 17", sample_map(17, 17), 17, 1, true},
        {"source shorter than a window", sample_map(20, 15), 15, 1, false},
        {"pixels enlarged 640 -> 720", pixel_map(720, 640), 640 * 3, 4, true},
        {"pixels at their own size, odd width", pixel_map(101, 101), 101 * 3, 4, true},
        {"pixels shrunk 1920 -> 700", pixel_map(700, 1920), 1920 * 3, 4, true},
        {"pixels shrunk by 5, a pixel a run", pixel_map(64, 320), 320 * 3, 4, true},
        {"one pixel of a 6-pixel row", pixel_map(1, 6), 18, 4, true},
        {"a unit wider than a window", wide_unit, 40 * 3, 4, false},
        {"fill only", std::vector<int>(32, -1), 16, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> source = source_row(c.source_bytes);
        const ByteGather gather(c.map, c.source_bytes, c.unit, 0xff);
        ASSERT_EQ(gather.target_bytes(), static_cast<int>(c.map.size()));
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
        // Every x86-64 processor this runs on has SSSE3; the vector code must be the one tested.
        EXPECT_EQ(gather.shuffles(), c.shuffles);
#endif
        constexpr std::uint8_t GUARD = 0x5a;
        std::vector<std::uint8_t> target(c.map.size() + ByteGather::SLACK + 8, GUARD);
        gather.apply(source.data(), target.data());
        EXPECT_EQ(std::vector<std::uint8_t>(target.begin(), target.begin() + c.map.size()),
                  expected_row(c.map, source, 0xff));
        for (std::size_t k = c.map.size() + ByteGather::SLACK; k < target.size(); ++k)
            EXPECT_EQ(target[k], GUARD) << "written at " << k;

        // Streamed to an aligned start and to one 4 bytes on: exactly the target bytes.
        alignas(16) std::uint8_t streamed[4 * 1024 + 64];
        ASSERT_LE(c.map.size() + 24, sizeof streamed);
        for (const std::size_t start : {std::size_t{16}, std::size_t{20}}) {
            std::fill(std::begin(streamed), std::end(streamed), GUARD);
            gather.stream(source.data(), streamed + start);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            EXPECT_EQ(std::vector<std::uint8_t>(streamed + start, streamed + start + c.map.size()),
                      expected_row(c.map, source, 0xff))
                << "streamed at " << start;
            for (std::size_t k = 0; k < sizeof streamed; ++k) {
                if (k < start || k >= start + c.map.size()) {
                    ASSERT_EQ(streamed[k], GUARD)
                        << "streamed at " << start << ", written at " << k;
                }
            }
        }
    }
}

// A page that ends where the row ends, with an unreadable page after it: a load past the
// row's last byte ends the test program.
class RowBeforeAGuardPage {
public:
    explicit RowBeforeAGuardPage(int bytes) : page_(static_cast<std::size_t>(::getpagesize())) {
        memory_ =
            ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        ::mprotect(static_cast<char*>(memory_) + page_, page_, PROT_NONE);
        row_ = static_cast<std::uint8_t*>(memory_) + page_ - static_cast<std::size_t>(bytes);
        for (int i = 0; i < bytes; ++i)
            row_[i] = static_cast<std::uint8_t>(i + 1);
    }
    ~RowBeforeAGuardPage() { ::munmap(memory_, 2 * page_); }
    RowBeforeAGuardPage(const RowBeforeAGuardPage&) = delete;
    RowBeforeAGuardPage& operator=(const RowBeforeAGuardPage&) = delete;
    const std::uint8_t* row() const { return row_; }

private:
    std::size_t page_;
    void* memory_ = nullptr;
    std::uint8_t* row_ = nullptr;
};

TEST(ByteGather, ReadsOnlyTheSourceRow) {
    for (const int bytes : {16, 17, 50, 1920}) {
        SCOPED_TRACE(bytes);
        const RowBeforeAGuardPage source(bytes);
        for (const std::vector<int>& map : {sample_map(bytes + 7, bytes), sample_map(5, bytes)}) {
            const ByteGather gather(map, bytes, 1, 0);
            std::vector<std::uint8_t> target(map.size() + ByteGather::SLACK);
            gather.apply(source.row(), target.data());
            for (std::size_t k = 0; k < map.size(); ++k)
                EXPECT_EQ(target[k], static_cast<std::uint8_t>(map[k] + 1)) << "at " << k;
        }
    }
}

TEST(ByteGather, RefusesMapsThatDoNotFitTheirRowOrTheirUnit) {
    EXPECT_THROW(ByteGather({0, 1, 2}, 3, 4, 0), std::invalid_argument);  // not whole units
    EXPECT_THROW(ByteGather({0, 16}, 16, 1, 0), std::invalid_argument);   // past the row
    EXPECT_THROW(ByteGather({0, 1}, 2, 17, 0), std::invalid_argument);    // unit wider than 16
    EXPECT_NO_THROW(ByteGather({}, 0, 1, 0));
}

}  // namespace
}  // namespace velkarin
