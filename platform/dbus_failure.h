#pragma once

#include <QDBusError>
#include <string>

namespace velkarin {

// The console line of a failed call to a desktop or system service over D-Bus:
// "<failure>: <missing> (<D-Bus text>)" when the service, or the bus itself, is not there,
// else "<failure>: <D-Bus text>". The D-Bus text names the service and the reason, never the
// call's arguments. Any thread.
std::string dbus_failure_line(const std::string& failure, const std::string& missing,
                              const QDBusError& error);

}  // namespace velkarin
