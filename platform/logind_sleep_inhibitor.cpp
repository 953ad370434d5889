/*
 * Keeps the computer awake while a logind lock is held. hold() asks for the lock, answered()
 * stores the descriptor that comes back, and release() lets go of it. Since the reply arrives
 * later, wanted_ records what the caller wants now and asking_ whether a call is still out.
 */
#include "platform/logind_sleep_inhibitor.h"

#include <QDBusMessage>
#include <utility>

#include "core/common/console.h"
#include "platform/dbus_call.h"

namespace velkarin {

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

LogindSleepInhibitor::~LogindSleepInhibitor() {
    release();
}

void LogindSleepInhibitor::hold() {
    wanted_ = true;
    // With hold(), release(), hold() before the reply, only one call goes out and its answer
    // serves the last hold().
    if (asking_ || lock_.isValid())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("sleep:idle") << QStringLiteral("Velkarin")
         << QStringLiteral("ホイールを測定中") << QStringLiteral("block");
    asking_ = true;
    call_async(bus_, call, replies_, [this](const QDBusPendingCall& reply) { answered(reply); });
}

void LogindSleepInhibitor::answered(const QDBusPendingReply<QDBusUnixFileDescriptor>& reply) {
    // Cleared on failure too, or no later hold() could ask again.
    asking_ = false;
    if (reply.isError()) {
        if (!reported_)
            console_line(dbus_failure_line("スリープを防止できません", "logind がありません",
                                           reply.error()));
        reported_ = true;
        return;
    }
    reported_ = false;
    if (wanted_)
        lock_ = reply.value();
}

void LogindSleepInhibitor::release() {
    wanted_ = false;
    // Assigning an empty descriptor drops the held one; without a lock it changes nothing.
    lock_ = QDBusUnixFileDescriptor();
}

std::unique_ptr<SleepInhibitor> make_sleep_inhibitor() {
    return std::make_unique<LogindSleepInhibitor>(QDBusConnection::systemBus());
}

}  // namespace velkarin
