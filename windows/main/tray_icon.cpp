/*
 * Shows the wheel's state in the desktop's tray and turns choices made there into signals. The
 * constructor builds the menu, wires its entries and shows the icon last, once picture and menu
 * are set. From then on show_snapshot() carries each new state into the tooltip and the
 * measurement entry.
 */
#include "windows/main/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "core/common/number_format.h"
#include "platform/app_paths.h"
#include "windows/look/look_and_feel.h"

namespace velkarin {

namespace {

// A wheel drawn in the theme's colours, for a program without its icon file.
QIcon drawn_icon() {
    // The ring has radius 26 about (32, 32), and half of the 8-pixel pen lies outside it, so the
    // drawing ends 2 pixels from the edge and is not cut off.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(named_color("orange"), 8));
    painter.drawEllipse(QRectF(6, 6, 52, 52));
    painter.drawLine(QPointF(32, 10), QPointF(32, 54));
    painter.drawLine(QPointF(10, 32), QPointF(54, 32));
    return QIcon(pixmap);
}

}  // namespace

QString tray_tooltip(const WheelSnapshot& s) {
    return QString::fromStdString(std::string(APP_NAME) + " - " + s.status.text + "\n回転数 " +
                                  format_fixed(s.total_rotations, 1) + " 回 / 走行距離 " +
                                  format_fixed(s.total_distance_m, 2) + " m");
}

TrayIcon::TrayIcon(const QIcon& icon, QObject* parent)
    : QObject(parent), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    show_ = menu_->addAction("ウィンドウを表示");
    measure_ = menu_->addAction("測定開始");
    history_ = menu_->addAction("履歴を見る");
    menu_->addSeparator();
    quit_ = menu_->addAction("終了");
    connect(show_, &QAction::triggered, this, &TrayIcon::show_window_requested);
    connect(measure_, &QAction::triggered, this, &TrayIcon::toggle_measurement_requested);
    connect(history_, &QAction::triggered, this, &TrayIcon::history_requested);
    connect(quit_, &QAction::triggered, this, &TrayIcon::quit_requested);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Some desktops report a double click as Trigger and then DoubleClick, so one
                // gesture may emit the signal twice.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit show_window_requested();
            });
    icon_->setIcon(icon.isNull() ? drawn_icon() : icon);
    icon_->setContextMenu(menu_);
    icon_->show();
}

TrayIcon::~TrayIcon() {
    // The menu has no parent: a tray icon's menu must outlive the icon's use of it.
    icon_->setContextMenu(nullptr);
    // icon_ is a child of this object and is deleted later, by QObject's destructor; by then it no
    // longer refers to the menu.
    delete menu_;
}

void TrayIcon::show_snapshot(const WheelSnapshot& snapshot) {
    const QString tooltip = tray_tooltip(snapshot);
    // Compared first, so a snapshot with unchanged text does not set the tooltip again.
    if (icon_->toolTip() != tooltip)
        icon_->setToolTip(tooltip);
    measure_->setText(snapshot.measuring ? "測定停止" : "測定開始");
}

}  // namespace velkarin
