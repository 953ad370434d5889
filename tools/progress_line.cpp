/*
 * Formats the progress of long work and keeps one line of it up to date on a terminal. Each update
 * stores the count, but drawing is throttled; finish() draws the last count regardless and ends
 * the line. A shown length of zero marks a line not yet drawn, which both rely on.
 */
#include "tools/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velkarin::tools {

namespace {

// The line is redrawn at most this often.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);
// The time left is estimated only after this much time and this share of the work.
constexpr double ESTIMATE_AFTER_S = 0.5;
constexpr double ESTIMATE_AFTER_SHARE = 0.01;

// Rounds before splitting, so 59.6 gives "1 min 0 s" and not "60 s". Minutes are not split into
// hours.
std::string duration_text(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    if (s < 60)
        return std::to_string(s) + " s";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

}  // namespace

std::string progress_text(const std::string& what, long done, long total, double elapsed_s) {
    if (total <= 0 || done > total)
        return what + ": " + std::to_string(done) + " frames";
    done = std::max(done, 0L);
    const double share = static_cast<double>(done) / static_cast<double>(total);
    std::string text = what + ": " + std::to_string(done) + '/' + std::to_string(total) +
                       " frames (" + std::to_string(static_cast<int>(share * 100.0)) + " %)";
    if (done == total)
        return text + " in " + duration_text(elapsed_s);
    // Assumes a steady pace: 10 s for a quarter of the work means 40 s in all, so 30 s left. The
    // minimum share also keeps the division away from zero.
    if (elapsed_s >= ESTIMATE_AFTER_S && share >= ESTIMATE_AFTER_SHARE)
        text += ", " + duration_text(elapsed_s / share - elapsed_s) + " left";
    return text;
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressLine::ProgressLine(std::string what, long total)
    : what_(std::move(what)), total_(total), enabled_(stderr_is_terminal()), start_(Clock::now()) {}

ProgressLine::~ProgressLine() {
    // Ends the line on an early return too; after an explicit finish() this does nothing.
    finish();
}

void ProgressLine::update(long done) {
    done_ = done;
    if (enabled_ && (shown_length_ == 0 || Clock::now() - drawn_ >= REDRAW_INTERVAL))
        draw();
}

void ProgressLine::finish() {
    if (finished_)
        return;
    finished_ = true;
    // Without a drawn line there is nothing to end, so no stray line break is written.
    if (!enabled_ || shown_length_ == 0)
        return;
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ProgressLine::draw() {
    drawn_ = Clock::now();
    const double elapsed = std::chrono::duration<double>(drawn_ - start_).count();
    const std::string text = progress_text(what_, done_, total_, elapsed);
    // Back to the start of the line; spaces cover what a longer text left there.
    const std::size_t cover = shown_length_ > text.size() ? shown_length_ - text.size() : 0;
    // Going from 40 characters to 34 adds 6 spaces.
    std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(cover, ' ').c_str());
    std::fflush(stderr);
    shown_length_ = text.size();
}

}  // namespace velkarin::tools
