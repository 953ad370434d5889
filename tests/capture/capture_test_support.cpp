/*
 * Gives the capture tests their videos, temporary files, waiting and a watched console. Videos are
 * made with the ffmpeg program on first request and reused for the rest of the process, all in one
 * temporary folder. CaptureTest sends stdout and stderr to a file of its own in SetUp, and
 * TearDown waits for the capture threads to end, puts the streams back and searches the text for
 * the registered secrets. Text without a secret is then printed after all; otherwise it is
 * withheld.
 */
#include "capture_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/capture/video_thread.h"

namespace velkarin::testing {

namespace {

// This process's temporary folder, removed when the process ends normally.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp() replaces the X's in place, so the pattern has to be a writable string, and the
        // path is taken from it only afterwards.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velkarin_capture_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TempFolder& temp_folder() {
    // Made at the first call, so a run that needs no file creates no folder.
    static TempFolder folder;
    return folder;
}

}  // namespace

std::string test_video(int seconds) {
    static std::map<int, std::string> made;
    if (const auto it = made.find(seconds); it != made.end())
        return it->second;
    const std::string path =
        (temp_folder().path() / ("testsrc_" + std::to_string(seconds) + "s.mp4")).string();
    // 30 frames a second with a key frame at least every 30: a 2 s video has 60 frames and can be
    // entered at about every second. -nostdin keeps ffmpeg from reading the test's input.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t " +
        std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 '" +
        path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed");
    // Noted only after ffmpeg succeeded, so a failed attempt is tried again at the next call.
    made[seconds] = path;
    return path;
}

// Gives a path only; the file itself is not created.
std::string temp_file(const std::string& name) {
    return (temp_folder().path() / name).string();
}

std::string encoded_video(const std::string& name, const std::string& encoding) {
    static std::map<std::string, std::string> made;
    // The name alone is the key, so each encoding needs a name of its own.
    if (const auto it = made.find(name); it != made.end())
        return it->second;
    const std::string path = temp_file(name);
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 " +
        encoding + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed");
    made[name] = path;
    return path;
}

bool wait_until(const std::function<bool()>& condition, double limit_s) {
    const auto start = std::chrono::steady_clock::now();
    // The condition is checked before the time, so it is tried at least once even with a limit of
    // 0.
    while (!condition()) {
        if (seconds_since(start) > limit_s)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string url_password(const std::string& url) {
    const auto begin = url.find("://") + 3;
    // Cut at the last '@' and then at the first ':', so the password may contain both: the user
    // info "u:a@b:c" gives "a@b:c".
    const std::string user_info = url.substr(begin, url.rfind('@') - begin);
    return user_info.substr(user_info.find(':') + 1);
}

SettingsMap tapo_settings(const std::string& ip, const std::string& user,
                          const std::string& password) {
    SettingsMap settings = default_settings();
    settings["connection_mode"] = "tapo";
    settings["tapo_ip"] = ip;
    settings["tapo_user"] = user;
    settings["tapo_password"] = password;
    return settings;
}

void CaptureTest::SetUp() {
    static int count = 0;
    // The running number gives each test its own file, so no text is carried over from an earlier
    // one.
    path_ = (temp_folder().path() / ("console_" + std::to_string(++count) + ".txt")).string();
    // Text still buffered belongs to the old destination and has to leave before the descriptors
    // change.
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Close-on-exec, so that a child process never holds the test runner's pipes open.
    saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // Both streams share one open file and so one write position, which keeps them from
    // overwriting each other. Child processes inherit them, so their output is searched too.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

void CaptureTest::TearDown() {
    // A thread still running could write after the text is read, and that output would escape the
    // search.
    EXPECT_TRUE(wait_until([] { return VideoThread::threads_alive() == 0; }, 10.0))
        << "a capture thread did not end";
    const std::string text = console();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_stdout_, STDOUT_FILENO);
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stdout_);
    close(saved_stderr_);

    bool leaked = false;
    for (size_t i = 0; i < secrets_.size(); ++i) {
        if (text.find(secrets_[i]) != std::string::npos) {
            // Names the secret by its index, since the message itself goes to the real console.
            ADD_FAILURE() << "secret #" << i << " appears in the console output";
            leaked = true;
        }
    }
    if (!leaked)
        std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string CaptureTest::console() const {
    // Text still in the stdio buffers is not in the file yet. The file is read through a stream of
    // its own, which leaves the write position alone, so a test may call this midway.
    std::fflush(stdout);
    std::fflush(stderr);
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace velkarin::testing
