/*
 * Remembers when a failure line was last printed; suppressed failures leave that time unchanged,
 * so frequent retries cannot put off the hourly reminder.
 */
#include "core/common/failure_episode.h"

namespace velkarin {

FailureEpisode::FailureEpisode(Clock now) : now_(std::move(now)) {}

bool FailureEpisode::failed() {
    const auto now = now_();
    if (last_printed_ && now - *last_printed_ < REMINDER_EVERY)
        return false;
    last_printed_ = now;
    return true;
}

bool FailureEpisode::succeeded() {
    const bool ended = last_printed_.has_value();
    last_printed_.reset();
    return ended;
}

}  // namespace velkarin
