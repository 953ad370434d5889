#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "core/common/notifier.h"

#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusPendingCall>
#endif

class QSystemTrayIcon;

namespace velkarin {

// The platform's notifier, picked at compile time: a desktop notification through the
// notification service of the session bus (Linux, FreedesktopNotifier), a message of `tray`
// (Windows, TrayNotifier). `tray` is owned by the caller and outlives the notifier; nullptr
// when there is no tray. Made on the GUI thread after the QApplication.
std::unique_ptr<Notifier> make_desktop_notifier(QSystemTrayIcon* tray);

#ifndef _WIN32
// org.freedesktop.Notifications.Notify on `bus` (the session bus in the program): application
// and summary "Velkarin", the text as the body, no icon, the server's default timeout. The text
// goes as it is; servers that read markup in the body read it there too.
//
// Asynchronous: notify() returns at once and the reply arrives on the GUI thread's event loop,
// so a missing or hung service never blocks the window. When the service is missing the first
// failure of a run of failures prints one console line, "通知を表示できません:
// デスクトップ通知サービスがありません (<D-Bus text>)", and the later ones print nothing until a
// notification gets through again. GUI thread only.
class FreedesktopNotifier : public Notifier {
public:
    explicit FreedesktopNotifier(QDBusConnection bus);
    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    void notify(const std::string& text) override;

private:
    // Ends or begins a run of failures with the reply to a Notify call.
    void answered(const QDBusPendingCall& reply);

    QDBusConnection bus_;
    bool reported_ = false;  // the current run of failures has printed its line
    QObject replies_;        // context of the pending calls; destroyed first
};
#endif

// A balloon message of the tray icon, titled "Velkarin"; nothing at all without a tray. The
// icon's owner keeps it alive while the notifier lives. GUI thread only.
class TrayNotifier : public Notifier {
public:
    explicit TrayNotifier(QSystemTrayIcon* tray) : tray_(tray) {}
    void notify(const std::string& text) override;

private:
    QSystemTrayIcon* tray_;
};

}  // namespace velkarin
