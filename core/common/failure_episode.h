#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace velkarin {

// Which lines a file save that keeps failing prints, so that a night of retries neither floods
// the log nor pushes the line that said why it began out of it: the failure that begins an
// episode, then at most one reminder an hour while it lasts, and the success that ends it.
// Owned and used by one store, on that store's thread.
class FailureEpisode {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::hours REMINDER_EVERY{1};

    explicit FailureEpisode(Clock now = [] { return std::chrono::steady_clock::now(); });

    // A save failed now. True when its line is to be printed: it begins an episode, or the
    // episode's last printed line is an hour old or more.
    bool failed();
    // A save succeeded. True when it ends an episode.
    bool succeeded();
    bool failing() const { return last_printed_.has_value(); }

private:
    Clock now_;
    std::optional<std::chrono::steady_clock::time_point> last_printed_;  // set while failing
};

}  // namespace velkarin
