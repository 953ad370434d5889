/*
 * Formats the console text for a failed D-Bus call, letting the error type decide whether the
 * caller's wording for an absent service goes before the D-Bus text.
 */
#include "platform/dbus_failure.h"

namespace velkarin {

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
