/*
 * Shows a short text to the user, over the session bus outside Windows and through the tray icon
 * on Windows. On the bus path notify() sends a Notify call and returns; the reply comes back later
 * to answered(). That method keeps reported_, the state that limits console output while calls go
 * on failing.
 */
#include "platform/desktop_notifier.h"

#include <QString>
#include <QSystemTrayIcon>

#ifndef _WIN32
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <utility>

#include "core/common/console.h"
#include "platform/dbus_call.h"
#endif

namespace velkarin {

#ifndef _WIN32
FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

void FreedesktopNotifier::notify(const std::string& text) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    // Qt derives the D-Bus types from these C++ types, so 0u must stay unsigned and -1 signed. The
    // 0u means that no earlier notification is replaced.
    call << QStringLiteral("Velkarin") << 0u << QString() << QStringLiteral("Velkarin")
         << QString::fromStdString(text) << QStringList() << QVariantMap() << -1;
    call_async(bus_, call, replies_, [this](const QDBusPendingCall& reply) { answered(reply); });
}

void FreedesktopNotifier::answered(const QDBusPendingCall& reply) {
    if (!reply.isError()) {
        reported_ = false;
        return;
    }
    if (!reported_)
        console_line(dbus_failure_line("通知を表示できません",
                                       "デスクトップ通知サービスがありません", reply.error()));
    // Three failures in a row print one line; a success followed by another failure prints a
    // second.
    reported_ = true;
}
#endif

void TrayNotifier::notify(const std::string& text) {
    if (tray_ != nullptr)
        tray_->showMessage(QStringLiteral("Velkarin"), QString::fromStdString(text));
}

std::unique_ptr<Notifier> make_desktop_notifier([[maybe_unused]] QSystemTrayIcon* tray) {
#ifdef _WIN32
    return std::make_unique<TrayNotifier>(tray);
#else
    return std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus());
#endif
}

}  // namespace velkarin
