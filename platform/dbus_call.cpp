#include "platform/dbus_call.h"

#include <QDBusPendingCallWatcher>
#include <utility>

namespace velkarin {

void call_async(const QDBusConnection& bus, const QDBusMessage& call, QObject& context,
                std::function<void(const QDBusPendingCall&)> answered) {
    const QDBusPendingCall pending = bus.asyncCall(call);
    // A call that cannot be sent is answered already, and a watcher would never report it.
    if (pending.isFinished()) {
        answered(pending);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending, &context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         // The reply, with any file descriptor it carries, goes with the
                         // watcher once the answer has taken what it keeps.
                         finished->deleteLater();
                         answered(*finished);
                     });
}

std::string dbus_failure_line(const std::string& failure, const std::string& missing,
                              const QDBusError& error) {
    const std::string text = error.message().toStdString();
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoServer:
        case QDBusError::Disconnected:
            return failure + ": " + missing + " (" + text + ")";
        default:
            return failure + ": " + text;
    }
}

}  // namespace velkarin
