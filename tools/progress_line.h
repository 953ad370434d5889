#pragma once

#include <chrono>
#include <string>

namespace velkarin::tools {

// The text of a progress line: "{what}: {done}/{total} frames ({percent} %), {left} left", at
// the end "{what}: {total}/{total} frames (100 %) in {elapsed}", or "{what}: {done} frames"
// when the total is unknown (0 or less) or proved wrong. The time left is estimated from the
// time spent so far once a little work is done, and left out before that.
std::string progress_text(const std::string& what, long done, long total, double elapsed_s);

// A progress line on standard error for a command-line tool's long work, drawn at the first
// update, redrawn in place at most a few times a second and ended by `finish` (or the
// destructor) with a line break. It writes only when standard error is a terminal, so pipes,
// files and tests stay clean. Used on one thread, the one doing the work.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // `total` is the work to do in frames (0 or less when unknown).
    ProgressLine(std::string what, long total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Reports `done` frames; draws the line the first time and then whenever enough time has
    // passed since the last drawing.
    void update(long done);
    // Redraws the line with the last count and ends it with a line break; once.
    void finish();

private:
    void draw();

    std::string what_;
    long total_;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point drawn_;  // when the line was last drawn
    long done_ = 0;
    std::size_t shown_length_ = 0;  // 0 until the line is first drawn
    bool finished_ = false;
};

// True when standard error is a terminal.
bool stderr_is_terminal();

}  // namespace velkarin::tools
