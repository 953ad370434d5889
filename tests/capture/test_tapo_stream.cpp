// The Tapo camera's stream URL against a real RTSP server on port 554 (needs root; the port is
// shared with other test programs through a resource lock).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "core/capture/video_thread.h"
#include "core/settings/camera_source.h"
#include "core/settings/settings_map.h"
#include "tests/support/rtsp_server_process.h"

namespace velkarin {
namespace {

using testing::CaptureTest;
using testing::RtspServerProcess;
using testing::seconds_since;
using testing::serve_video;
using testing::tapo_settings;
using testing::test_video;
using testing::url_password;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

constexpr int TAPO_PORT = 554;

std::unique_ptr<VideoThread> start_worker(const SettingsMap& settings) {
    const auto source = camera_source(settings);
    if (!source)
        return nullptr;
    auto worker = std::make_unique<VideoThread>(*source, "tcp");
    worker->start();
    return worker;
}

class TapoStream : public CaptureTest {
protected:
    // Registers a password as a secret, raw and as it stands encoded in the URL.
    void add_password(const std::string& password) {
        add_secret(password);
        add_secret(url_password(tapo_stream_url("127.0.0.1", "user", password)));
    }
};

TEST_F(TapoStream, RightPasswordStreams) {
    const std::string password = "Kx7-right-pass";
    add_password(password);
    RtspServerProcess server(serve_video(test_video(5), {"admin:" + password}, TAPO_PORT));
    const auto worker = start_worker(tapo_settings(" 127.0.0.1\u3000", "\u3000admin ", password));
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(wait_until([&] { return worker->get_frame().frame_id >= 1; }, 10.0));
    EXPECT_EQ(worker->get_frame().frame.cols, 320);
    worker->stop();
    EXPECT_EQ(worker->connect_error(), "");
    EXPECT_NE(console().find("接続先: rtsp://***@127.0.0.1:554/stream1\n"), std::string::npos);
}

TEST_F(TapoStream, WrongPasswordReportsTimeoutAtFirstPollPastTenSeconds) {
    const std::string right = "Kx7-right-pass";
    const std::string wrong = "Kx7-wrong-pass";
    add_password(right);
    add_password(wrong);
    RtspServerProcess server(serve_video(test_video(5), {"admin:" + right}, TAPO_PORT));
    const auto start = Clock::now();
    const auto worker = start_worker(tapo_settings("127.0.0.1", "admin", wrong));
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(wait_until([&] { return !worker->connect_error().empty(); }, 9.95));
    EXPECT_TRUE(worker->running());
    ASSERT_TRUE(wait_until([&] { return !worker->connect_error().empty(); }, 5.0));
    const double elapsed = seconds_since(start);
    std::printf("wrong password: timeout text after %.2f s\n", elapsed);
    EXPECT_GT(elapsed, 10.0);
    // The limit counts from the return of the open call, which on a loaded machine takes a
    // second or more of its own before the first poll.
    EXPECT_LT(elapsed, VideoThread::OPEN_LIMIT_S + VideoThread::OPEN_POLL_S + 2.5);
    EXPECT_EQ(worker->connect_error(),
              "接続タイムアウト\nIPアドレスやパスワードが正しいか確認してください。");
    EXPECT_FALSE(worker->running());
    EXPECT_EQ(worker->get_frame().frame_id, -1);
}

// Passwords with characters that mean something inside a URL, percent signs that look like
// escapes, blanks and Japanese text reach the camera intact and never reach the console.
TEST_F(TapoStream, PasswordsWithSpecialCharactersReachTheCamera) {
    const std::vector<std::string> passwords = {
        "pw@at@sign", "pw/slash/", "pw:colon:", "pw%percent%",      "pw%41escape",    "pw+plus+",
        "pw#hash#",   "pw?query?", "pw blank",  "合言葉パスワード", "@/:%%41+#? 秘密"};
    std::vector<std::string> auth;
    for (size_t i = 0; i < passwords.size(); ++i) {
        add_password(passwords[i]);
        auth.push_back("user" + std::to_string(i) + ":" + passwords[i]);
    }
    RtspServerProcess server(serve_video(test_video(20), auth, TAPO_PORT));

    std::vector<std::unique_ptr<VideoThread>> workers;
    for (size_t i = 0; i < passwords.size(); ++i) {
        workers.push_back(
            start_worker(tapo_settings("127.0.0.1", "user" + std::to_string(i), passwords[i])));
    }
    // A refused password ends in the timeout text; eleven opens at once on a loaded machine may
    // take longer than one open's limit before the first frame, so only the outcome is waited for.
    for (size_t i = 0; i < workers.size(); ++i) {
        const auto frame_or_error = [&] {
            return workers[i]->get_frame().frame_id >= 1 || !workers[i]->connect_error().empty();
        };
        ASSERT_TRUE(wait_until(frame_or_error, 60.0)) << "password #" << i;
        EXPECT_GE(workers[i]->get_frame().frame_id, 1) << "password #" << i << " was refused";
    }
    for (const auto& worker : workers) {
        worker->stop();
        EXPECT_EQ(worker->connect_error(), "");
    }
}

}  // namespace
}  // namespace velkarin
