#pragma once

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include "platform/sleep_inhibitor.h"

namespace velkarin {

// The Linux inhibitor: a logind inhibitor lock ("sleep:idle", mode "block") taken with
// org.freedesktop.login1.Manager.Inhibit on `bus` (the system bus in the program). logind
// answers with a file descriptor and keeps the lock while it is open: the inhibitor keeps it
// until release(), which closes it.
//
// The call is asynchronous: hold() returns at once and the lock is taken when the reply
// arrives on the GUI thread's event loop. A release() before the reply closes the descriptor
// as soon as it comes. When the call fails (no logind, no system bus) the first failure of a
// run of failures prints one console line, "スリープを防止できません: logind がありません
// (<D-Bus text>)"; a later hold() tries again. GUI thread only.
class LogindSleepInhibitor : public SleepInhibitor {
public:
    explicit LogindSleepInhibitor(QDBusConnection bus);
    ~LogindSleepInhibitor() override;
    LogindSleepInhibitor(const LogindSleepInhibitor&) = delete;
    LogindSleepInhibitor& operator=(const LogindSleepInhibitor&) = delete;

    void hold() override;
    void release() override;

private:
    // Keeps the lock of an Inhibit reply while still wanted, or reports the failure.
    void answered(const QDBusPendingReply<QDBusUnixFileDescriptor>& reply);

    QDBusConnection bus_;
    bool wanted_ = false;           // hold() was the last call
    bool asking_ = false;           // an Inhibit call has not been answered yet
    bool reported_ = false;         // the current run of failures has printed its line
    QDBusUnixFileDescriptor lock_;  // valid while the lock is held
    QObject replies_;               // context of the pending call; destroyed first
};

}  // namespace velkarin
