/*
 * Drives the failure counter with a clock that the tests move by hand, so that a minute passes
 * without waiting. Ten failures of one address within a minute block it, and the block lifts a
 * minute later. The last two tests give the counter a small capacity as its second argument and
 * check which addresses it drops to keep within it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/web/failure_counter.h"

namespace velkarin {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

class FailureCounterTest : public ::testing::Test {
protected:
    // Declared before counter, whose clock reads it through this: members are initialised in
    // declaration order, so the clock has a value from the start.
    steady_clock::time_point now = steady_clock::time_point() + std::chrono::hours(1000);
    FailureCounter counter{[this] { return now; }};

    void fail(const std::string& address, int times) {
        for (int i = 0; i < times; ++i)
            counter.failed(address);
    }
};

TEST_F(FailureCounterTest, TheTenthFailureWithinAMinuteBlocks) {
    fail("192.168.1.5", 9);
    EXPECT_FALSE(counter.blocked("192.168.1.5"));
    fail("192.168.1.5", 1);
    EXPECT_TRUE(counter.blocked("192.168.1.5"));
}

TEST_F(FailureCounterTest, FailuresSpreadOverMoreThanAMinuteDoNotBlock) {
    // The failures at 0, 7 and so on up to 56 s make nine; the tenth comes at 63 s, when the first
    // is over a minute old.
    for (int i = 0; i < 30; ++i) {
        counter.failed("192.168.1.5");
        now += seconds(7);  // 9 within any minute
    }
    EXPECT_FALSE(counter.blocked("192.168.1.5"));
}

TEST_F(FailureCounterTest, TheBlockEndsAfterAMinute) {
    fail("192.168.1.5", 10);
    now += seconds(59);
    EXPECT_TRUE(counter.blocked("192.168.1.5"));
    // The block is over exactly 60 s after the tenth failure.
    now += seconds(1);
    EXPECT_FALSE(counter.blocked("192.168.1.5"));
    // It starts counting afresh.
    fail("192.168.1.5", 9);
    EXPECT_FALSE(counter.blocked("192.168.1.5"));
    fail("192.168.1.5", 1);
    EXPECT_TRUE(counter.blocked("192.168.1.5"));
}

TEST_F(FailureCounterTest, OtherAddressesAreNotAffected) {
    fail("192.168.1.5", 10);
    fail("192.168.1.6", 9);
    EXPECT_TRUE(counter.blocked("192.168.1.5"));
    EXPECT_FALSE(counter.blocked("192.168.1.6"));
    EXPECT_FALSE(counter.blocked("192.168.1.7"));
}

TEST(FailureCounter, RemembersABoundedNumberOfAddresses) {
    auto now = steady_clock::time_point() + std::chrono::hours(1000);
    FailureCounter counter([&] { return now; }, 100);
    // The loop covers only ten seconds, so no failure grows old and the limit must hold by
    // dropping addresses that are still recent.
    for (int i = 0; i < 10'000; ++i) {
        counter.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        EXPECT_LE(counter.remembered(), 100u);
        now += std::chrono::milliseconds(1);
    }
    EXPECT_EQ(counter.remembered(), 100u);
}

TEST(FailureCounter, MakesRoomWithTheQuietAddressesFirstAndTheBlockedOnesLast) {
    auto now = steady_clock::time_point() + std::chrono::hours(1000);
    FailureCounter counter([&] { return now; }, 3);
    const auto start = now;
    counter.failed("quiet");
    now = start + seconds(30);
    for (int i = 0; i < 10; ++i)
        counter.failed("blocked");  // until start + 90 s
    now = start + seconds(59);
    counter.failed("recent");
    now = start + FailureCounter::WINDOW;  // "quiet" has nothing recent any more
    counter.failed("new");                 // the map is full: "quiet" goes
    EXPECT_EQ(counter.remembered(), 3u);
    EXPECT_TRUE(counter.blocked("blocked"));
    // With every address recent, the unblocked one whose last failure is the oldest goes:
    // "recent", whose failure is then forgotten.
    counter.failed("newer");
    EXPECT_EQ(counter.remembered(), 3u);
    EXPECT_TRUE(counter.blocked("blocked"));
    // Had the failure at 59 s been kept, these nine would make ten and block the address.
    for (int i = 0; i < 9; ++i)
        counter.failed("recent");
    EXPECT_FALSE(counter.blocked("recent"));
}

}  // namespace
}  // namespace velkarin
