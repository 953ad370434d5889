#include "core/capture/capture_options.h"

#include <gtest/gtest.h>

#include "core/capture/frame_rate_window.h"

namespace velkarin {
namespace {

TEST(CaptureOptions, ReadsTheAvformatVersionFromTheBuildReport) {
    EXPECT_EQ(avformat_major_version("  FFMPEG:  YES\n    avcodec:   YES (59.37.100)\n"
                                     "    avformat:                    YES (59.27.100)\n"),
              59);
    EXPECT_EQ(avformat_major_version("    avformat: YES (58.76.100)\n"), 58);
    EXPECT_EQ(avformat_major_version("    avformat: YES (60.3.100)"), 60);
    EXPECT_EQ(avformat_major_version("  FFMPEG: NO\n"), -1);
    EXPECT_EQ(avformat_major_version("    avformat: NO\n"), -1);
    EXPECT_EQ(avformat_major_version("    avformat: YES (59"), -1);
    EXPECT_EQ(avformat_major_version(""), -1);
}

TEST(CaptureOptions, TransportAndTimeoutKeyByFfmpegVersion) {
    struct Case {
        const char* transport;
        int avformat_major;
        const char* expected;
    };
    const Case cases[] = {
        {"tcp", 59, "rtsp_transport;tcp|timeout;5000000"},
        {"udp", 59, "rtsp_transport;udp|timeout;5000000"},
        {"UDP", 59, "rtsp_transport;tcp|timeout;5000000"},
        {"", 60, "rtsp_transport;tcp|timeout;5000000"},
        {"udp", 58, "rtsp_transport;udp|stimeout;5000000"},
        {"tcp", 58, "rtsp_transport;tcp|stimeout;5000000"},
        {"udp", -1, "rtsp_transport;udp|stimeout;5000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ffmpeg_capture_options(c.transport, c.avformat_major), c.expected)
            << c.transport << " " << c.avformat_major;
    }
}

TEST(FrameRateWindow, ClosesAtTheFirstFrameAtLeastOneSecondIn) {
    FrameRateWindow window;
    window.begin(100.0);
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(window.count_frame(100.0 + 0.99 * i / 30), std::nullopt) << i;
    }
    const auto rate = window.count_frame(101.25);
    ASSERT_TRUE(rate.has_value());
    EXPECT_NEAR(*rate, 24.8, 1e-9);
    // The next window begins at the read that closed this one.
    EXPECT_EQ(window.count_frame(102.0), std::nullopt);
    const auto next = window.count_frame(102.25);
    ASSERT_TRUE(next.has_value());
    EXPECT_NEAR(*next, 2.0, 1e-9);
}

TEST(FrameRateWindow, ExactlyOneSecondClosesTheWindow) {
    FrameRateWindow window;
    window.begin(0.0);
    EXPECT_EQ(window.count_frame(0.5), std::nullopt);
    EXPECT_EQ(window.count_frame(1.0), std::optional(2.0));
}

}  // namespace
}  // namespace velkarin
