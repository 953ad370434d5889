#include <gtest/gtest.h>

#include "core/common/failure_episode.h"

using namespace velkarin;
using std::chrono::minutes;

TEST(FailureEpisode, PrintsTheStartAReminderAnHourAndTheEnd) {
    std::chrono::steady_clock::time_point now{};
    FailureEpisode episode([&now] { return now; });
    EXPECT_FALSE(episode.succeeded());  // no episode to end
    EXPECT_TRUE(episode.failed());
    EXPECT_TRUE(episode.failing());
    now += minutes(59);
    EXPECT_FALSE(episode.failed());
    now += minutes(1);
    EXPECT_TRUE(episode.failed());  // an hour after the last printed line
    now += minutes(30);
    EXPECT_FALSE(episode.failed());
    EXPECT_TRUE(episode.succeeded());
    EXPECT_FALSE(episode.failing());
    EXPECT_FALSE(episode.succeeded());
    now += minutes(1);
    EXPECT_TRUE(episode.failed());  // a new episode begins with its own line
}
