#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/settings/settings_map.h"

namespace velkarin::testing {

// A test video made by ffmpeg's test source (320x240, 30 frames/s, H.264, a key frame every
// second) in this process's own temporary folder; made once per duration and removed at exit.
std::string test_video(int seconds);

// A path for a file named `name` in the same folder (nothing is made there).
std::string temp_file(const std::string& name);

// The first second of the same test source encoded with `encoding` (ffmpeg's output options,
// e.g. "-c:v png -pix_fmt monob") into `name` in the same folder; made once per name.
std::string encoded_video(const std::string& name, const std::string& encoding);

// The worker's failure texts, as the user reads them.
inline constexpr const char* TIMEOUT_TEXT =
    "接続タイムアウト\nIPアドレスやパスワードが正しいか確認してください。";
inline constexpr const char* SIGNAL_LOST_TEXT = "映像信号が途絶えました";

// Whether `text` holds `part`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Polls `condition` every 5 ms for at most `limit_s` seconds; true as soon as it holds.
bool wait_until(const std::function<bool()>& condition, double limit_s);

// Seconds on the steady clock since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// The user information of a URL ("user:password" between "rtsp://" and the last "@").
std::string url_password(const std::string& url);

// The default settings with the Tapo camera selected and its three values as given.
SettingsMap tapo_settings(const std::string& ip, const std::string& user,
                          const std::string& password);

// Captures this process's standard output and standard error (the console lines of the worker,
// the capture library's messages and the server's) for the whole test. At the end it waits for
// the worker threads to end, checks that no registered secret appears in the captured text and
// replays the text unless it holds a secret.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A text that must never appear in the output (a password, raw or encoded).
    void add_secret(const std::string& secret) { secrets_.push_back(secret); }
    // What was written to standard output and standard error so far.
    std::string console() const;

private:
    std::string path_;
    int saved_stdout_ = -1;
    int saved_stderr_ = -1;
    std::vector<std::string> secrets_;
};

}  // namespace velkarin::testing
