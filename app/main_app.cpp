#include "main_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "common/console.h"
#include "common/look_and_feel.h"

namespace velkarin {

MainApp::MainApp(const AppFiles& files, CredentialStore& credentials) {
    if (!sock.acquire(SINGLE_INSTANCE_PORT)) {
        console_line("既にアプリケーションが起動しています。");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    setWindowTitle(APP_NAME);
    resize(1000, 700);
    set_window_icon(*this, files.icon_file);
    config_manager = std::make_unique<ConfigManager>(files.config_file, credentials);
    history_manager = std::make_unique<HistoryManager>(files.history_file);
    _setup_ui();
}

void MainApp::_setup_ui() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
}

void MainApp::closeEvent(QCloseEvent* event) {
    event->ignore();
    on_closing();
}

void MainApp::on_closing() {
    if (closing_)
        return;
    closing_ = true;
    sock.release();
    QCoreApplication::exit(0);
}

}  // namespace velkarin
