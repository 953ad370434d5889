// The Windows inhibitor: the GUI thread's execution state. Built on Windows only; no Qt here,
// so that tests/windows_syntax_check.py compiles it on every check.
#include <windows.h>

#include <system_error>

#include "core/common/console.h"
#include "core/common/system_error_text.h"
#include "platform/sleep_inhibitor.h"

namespace velkarin {

namespace {

// ES_SYSTEM_REQUIRED stays in force until the same thread sets the state again, so hold() and
// release() are called on one thread (the GUI thread).
class ExecutionStateInhibitor : public SleepInhibitor {
public:
    ~ExecutionStateInhibitor() override { release(); }

    void hold() override {
        if (held_)
            return;
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
            if (!reported_)
                console_line(
                    "スリープを防止できません: " +
                    error_code_text({static_cast<int>(GetLastError()), std::system_category()}));
            reported_ = true;
            return;
        }
        held_ = true;
        reported_ = false;
    }

    void release() override {
        if (!held_)
            return;
        SetThreadExecutionState(ES_CONTINUOUS);
        held_ = false;
    }

private:
    bool held_ = false;
    bool reported_ = false;  // the current run of failures has printed its line
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_sleep_inhibitor() {
    return std::make_unique<ExecutionStateInhibitor>();
}

}  // namespace velkarin
