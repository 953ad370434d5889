#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <functional>
#include <string>

namespace velkarin {

// Sends `call` on `bus` without waiting and hands its reply (or error) to `answered` on the
// calling thread's event loop; at once when the call cannot be sent (no bus). Nothing is
// handed over once `context` is destroyed: the caller's own member object, so that the
// answer never reaches a destroyed caller. Called on a thread with an event loop.
void call_async(const QDBusConnection& bus, const QDBusMessage& call, QObject& context,
                std::function<void(const QDBusPendingCall&)> answered);

// The console line of a failed call to a desktop or system service over D-Bus:
// "<failure>: <missing> (<D-Bus text>)" when the service, or the bus itself, is not there,
// else "<failure>: <D-Bus text>". The D-Bus text names the service and the reason, never the
// call's arguments. Any thread.
std::string dbus_failure_line(const std::string& failure, const std::string& missing,
                              const QDBusError& error);

}  // namespace velkarin
