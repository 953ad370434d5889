// The demo's video source as scripts/demo prepares it: a short piece repeated by an FFmpeg
// concat list, opened by the capture worker from the demo folder's settings and read across the
// seams between the repeats.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/capture/video_thread.h"
#include "core/settings/camera_source.h"
#include "core/settings/settings_map.h"
#include "tests/support/temp_dir.h"

namespace velkarin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int PIECE_S = 2;
constexpr int FPS = 30;

class DemoSource : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        demo = dir / "demo";
    }

    // Runs scripts/demo --prepare-only on the folder `demo` with a piece of PIECE_S seconds.
    void prepare() {
        const std::string command = std::string("'") + VELKARIN_SOURCE_DIR +
                                    "/scripts/demo' --dir '" + demo.string() + "' --build '" +
                                    VELKARIN_BINARY_DIR + "' --seconds " + std::to_string(PIECE_S) +
                                    " --prepare-only > '" + (dir / "out.txt").string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp(dir / "out.txt");
    }

    std::filesystem::path demo;
};

TEST_F(DemoSource, PlaysPastTheEndOfItsPieceWithoutALostSignal) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const SettingsFile config = read_settings_file(demo / "config.json");
    ASSERT_EQ(config.status, SettingsFile::Status::Loaded);
    const std::optional<CaptureSource> source = camera_source(config.settings);
    ASSERT_TRUE(source.has_value());
    const std::string list = source_text(*source);

    // Enough repeats for a night and a day, in a list that costs next to no disk.
    std::istringstream lines(slurp(list));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ffconcat version 1.0");
    long repeats = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line, "file 'wheel-piece.mp4'");
        ++repeats;
    }
    EXPECT_GE(repeats * PIECE_S, 12 * 3600);
    EXPECT_LT(std::filesystem::file_size(list), 2'000'000u);

    VideoThread worker(*source);
    worker.start();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<Clock::time_point> first;
    // Past two seams: the piece has PIECE_S * FPS frames.
    const long long past = 2 * PIECE_S * FPS + FPS / 2;
    // Frames are taken as the display loop takes them.
    while (Clock::now() < deadline && worker.running() && worker.get_frame().frame_id < past) {
        worker.take_frames();
        if (!first && worker.get_frame().frame_id >= 1)
            first = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const long long reached = worker.get_frame().frame_id;
    const std::string error = worker.connect_error();
    const bool running = worker.running();
    worker.stop();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(running);
    ASSERT_GE(reached, past);
    ASSERT_TRUE(first.has_value());
    // Played at its own speed across the seams, not in a burst.
    const double played_s = std::chrono::duration<double>(Clock::now() - *first).count();
    EXPECT_GT(played_s, (past - 1) / static_cast<double>(FPS) - 0.5);
}

// A folder of the earlier demo chose its 3-minute recording, which ends in an error: it now
// plays the list, and keeps the user's other settings.
TEST_F(DemoSource, EarlierDemoFolderMovesToTheList) {
    std::filesystem::create_directories(demo);
    const std::filesystem::path old_video = demo / "wheel-demo.mp4";
    put(old_video, "an earlier recording");
    put(demo / "config.json",
        "{\n    \"threshold\": 123,\n    \"connection_mode\": \"custom\",\n"
        "    \"custom_url\": \"" +
            old_video.string() + "\"\n}");
    ASSERT_NO_FATAL_FAILURE(prepare());
    const SettingsFile config = read_settings_file(demo / "config.json");
    ASSERT_EQ(config.status, SettingsFile::Status::Loaded);
    EXPECT_EQ(setting_text(config.settings, "custom_url"), (demo / "wheel-demo.ffconcat").string());
    EXPECT_EQ(config.settings.at("threshold"), 123);
    EXPECT_FALSE(std::filesystem::exists(old_video));
}

}  // namespace
}  // namespace velkarin
