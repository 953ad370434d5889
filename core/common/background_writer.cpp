/*
 * Hands file writes and removals to a worker thread through one mutex-guarded slot, waiting_.
 * post() overwrites the slot, run() empties it and raises busy_, and changed_ signals both new
 * work and finished work. The waiting methods look at those two members under the same mutex.
 */
#include "core/common/background_writer.h"

namespace velkarin {

BackgroundWriter::BackgroundWriter(FileOps ops)
    : ops_(std::move(ops)), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundWriter::post(const std::filesystem::path& path, std::optional<std::string> content) {
    {
        const std::lock_guard lock(mutex_);
        waiting_ = Job{path, std::move(content)};
    }
    changed_.notify_all();
}

bool BackgroundWriter::cancel_and_wait() {
    std::unique_lock lock(mutex_);
    const bool dropped = waiting_.has_value();
    waiting_.reset();
    changed_.wait(lock, [this] { return !busy_; });
    return dropped;
}

void BackgroundWriter::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_ && !waiting_; });
}

std::optional<std::string> BackgroundWriter::take_outcome() {
    const std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::nullopt);
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ || ending_; });
        // An empty slot here means ending_ is set, so a job posted before destruction is still
        // carried out first.
        if (!waiting_)
            return;
        Job job = std::move(*waiting_);
        waiting_.reset();
        busy_ = true;
        // Unlocked during the disk work so that post() need not wait for it; busy_ keeps the
        // waiting methods blocked meanwhile.
        lock.unlock();
        std::string error;
        const bool done = job.content ? ops_.write(job.path, *job.content, error, false)
                                      : ops_.remove(job.path, error);
        lock.lock();
        busy_ = false;
        outcome_ = done ? std::string() : error;
        changed_.notify_all();
    }
}

}  // namespace velkarin
