#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_paths.h"
#include "app/main_app.h"
#include "capture/video_thread.h"
#include "common/look_and_feel.h"
#include "settings/credential_store.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const velkarin::AppFiles files = velkarin::resolve_app_files();
    velkarin::apply_look_and_feel(app);

    velkarin::KeychainCredentialStore credentials;
    auto window = std::make_unique<velkarin::MainApp>(files, credentials);
    window->show();
    QApplication::exec();
    window.reset();
    // A capture thread still blocked inside the capture library must not meet static destructors.
    if (velkarin::VideoThread::threads_alive() > 0) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}
