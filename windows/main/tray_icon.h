#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include "core/wheel/wheel.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velkarin {

// The tray's tooltip for a snapshot: "Velkarin - {status}\n回転数 {turns} 回 / 走行距離 {m} m",
// the numbers as the window's cards show them.
QString tray_tooltip(const WheelSnapshot& snapshot);

// The icon in the desktop's system tray: the window's icon, a tooltip with the status line and
// the totals, and a menu to show the window, start or stop the measurement, open the history
// and quit. It only tells what was chosen through its signals. The main window makes one when
// the desktop has a tray and renders each snapshot on it. GUI thread only.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Shows the icon at once. `icon` may be null: a plain drawn icon stands in.
    TrayIcon(const QIcon& icon, QObject* parent);
    ~TrayIcon() override;

    // Renders the snapshot: the tooltip, and the start or stop entry of the menu.
    void show_snapshot(const WheelSnapshot& snapshot);

    // The icon itself, for the tray's messages; owned by this object.
    QSystemTrayIcon& system_icon() { return *icon_; }
    // The menu and its entries, for tests.
    QMenu& menu() { return *menu_; }
    QAction* show_action() const { return show_; }
    QAction* measure_action() const { return measure_; }
    QAction* history_action() const { return history_; }
    QAction* quit_action() const { return quit_; }

signals:
    void show_window_requested();
    void toggle_measurement_requested();
    void history_requested();
    void quit_requested();

private:
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    QAction* show_ = nullptr;
    QAction* measure_ = nullptr;
    QAction* history_ = nullptr;
    QAction* quit_ = nullptr;
};

}  // namespace velkarin
