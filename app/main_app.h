#pragma once

#include <QMainWindow>
#include <memory>

#include "app/app_paths.h"
#include "app/single_instance.h"
#include "history/history_manager.h"
#include "settings/config_manager.h"

class QCloseEvent;

namespace velkarin {

// The main window and the hub of the program: owns the single-instance guard, the settings
// store and the history store. Lives on the GUI thread.
class MainApp : public QMainWindow {
    Q_OBJECT
public:
    // Takes the single-instance guard first; when another copy holds it, prints the message
    // and ends the process with status 0 before any file is read. `credentials` must outlive
    // the window.
    MainApp(const AppFiles& files, CredentialStore& credentials);

    // Ordered shutdown on the window's close request; ends the event loop with status 0.
    void on_closing();

    SingleInstanceGuard sock;
    std::unique_ptr<ConfigManager> config_manager;
    std::unique_ptr<HistoryManager> history_manager;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _setup_ui();

    bool closing_ = false;
};

}  // namespace velkarin
