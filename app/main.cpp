#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/capture/video_thread.h"
#include "core/common/console.h"
#include "platform/app_paths.h"
#include "platform/keychain_store.h"
#include "platform/process_end.h"
#include "platform/show_request_server.h"
#include "platform/single_instance.h"
#include "windows/look/look_and_feel.h"
#include "windows/main/main_app.h"

int main(int argc, char** argv) {
    // One copy per machine: the guard comes before anything reads or writes a file.
    velkarin::SingleInstanceGuard guard;
    switch (guard.acquire(velkarin::SINGLE_INSTANCE_PORT)) {
        case velkarin::SingleInstanceGuard::Outcome::Held:
            break;
        case velkarin::SingleInstanceGuard::Outcome::InUse:
            velkarin::console_line("既にアプリケーションが起動しています。");
            // The copy that holds the guard brings its window forward; if it cannot be reached,
            // the line above is all.
            velkarin::send_show_request(velkarin::SINGLE_INSTANCE_PORT, std::chrono::seconds(1));
            return 0;
        case velkarin::SingleInstanceGuard::Outcome::Failed:
            velkarin::console_line(
                "起動できません: 127.0.0.1:" + std::to_string(velkarin::SINGLE_INSTANCE_PORT) +
                " を確保できません (" + guard.error() + ")");
            return 1;
    }

    QApplication app(argc, argv);
    // The window ends the program itself when it is closed; with the tray, the last window to
    // close (the history, say) may leave the main window hidden and the measurement running.
    QApplication::setQuitOnLastWindowClosed(false);
    const velkarin::AppFiles files = velkarin::resolve_app_files();
    const velkarin::ConsoleLog log(files.log_file);
    velkarin::apply_look_and_feel(app);

    velkarin::KeychainCredentialStore credentials;
    // Signals, console control events and the end of the session close the window's way.
    auto process_end = std::make_unique<velkarin::ProcessEnd>();
    auto window = std::make_unique<velkarin::MainApp>(files, credentials);
    process_end->attach([&window] { window->on_closing(); },
                        [&window] { window->wheel().save_gains(); });
    // Later copies ask for the window through the guard's socket.
    auto show_requests = std::make_unique<velkarin::ShowRequestServer>();
    QObject::connect(show_requests.get(), &velkarin::ShowRequestServer::show_requested,
                     window.get(), &velkarin::MainApp::bring_to_front);
    if (std::string error; !show_requests->start(guard, error))
        velkarin::console_line("他の起動からの表示要求を受け付けられません (" + error + ")");
    window->show();
    window->on_launched();
    if (!window->closing())
        QApplication::exec();
    process_end.reset();
    show_requests.reset();
    guard.release();
    window.reset();
    // A capture thread still blocked inside the capture library must not keep the process
    // alive, and static destructors must not run under it.
    if (velkarin::VideoThread::threads_alive() > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
