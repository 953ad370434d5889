#pragma once

#include <utility>

namespace velkarin {

// Tells which failure of a repeated step opens a run of failures, so that a step failing on
// every frame is reported once and again only after it has worked in between. Plain state,
// used on one thread.
class FailureRun {
public:
    // A failure: true when it opens a run (the report is due), false within a run.
    bool failed() { return !std::exchange(in_run_, true); }
    // A success: ends the run.
    void succeeded() { in_run_ = false; }

private:
    bool in_run_ = false;
};

}  // namespace velkarin
