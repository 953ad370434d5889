#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/common/text_file.h"

namespace velkarin {

// Writes one file on a thread of its own, so that the caller never waits for the disk. Holds
// at most one job that has not started: a newer job replaces it, since only the newest content
// matters. The thread lives as long as the object. All members may be called from one owning
// thread (the GUI thread); the file operations run on the writer's thread.
class BackgroundWriter {
public:
    explicit BackgroundWriter(FileOps ops);
    // Finishes the job in flight and the waiting one, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Writes `content` to `path` atomically, or removes the file when `content` is empty.
    // Returns at once.
    void post(const std::filesystem::path& path, std::optional<std::string> content);
    // Drops the job that has not started and waits for the one in flight, so that the caller
    // can write the file itself next. True when a job was dropped.
    bool cancel_and_wait();
    // Waits until every job posted so far is done.
    void wait_idle();
    // The outcome of the jobs finished since the last call: nothing when none finished, else
    // the error of the last one ("" when it succeeded).
    std::optional<std::string> take_outcome();

private:
    struct Job {
        std::filesystem::path path;
        std::optional<std::string> content;
    };
    void run();

    FileOps ops_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> waiting_;
    bool busy_ = false;
    bool ending_ = false;
    std::optional<std::string> outcome_;
    std::thread thread_;  // last: starts after the members it uses exist
};

}  // namespace velkarin
