/*
 * Routes requests to end the program into the window's on_closing(), whether they come through the
 * callback given to signals_, through its descriptor or from the application quitting. A request
 * that arrives before attach() is remembered in close_requested_ and acted on once the window is
 * known.
 */
#include "process_end.h"

#include <QGuiApplication>
#include <QMetaObject>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "app/main_app.h"
#include "common/console.h"

namespace velkarin {

ProcessEnd::ProcessEnd()
    : signals_([this] {
          // Blocks the calling thread until _close() has run on this object's thread, so the
          // callback must come from another thread; on the same one it would deadlock.
          QMetaObject::invokeMethod(
              this, [this] { _close(); }, Qt::BlockingQueuedConnection);
      }) {
    if (signals_.read_fd() >= 0) {
        // Declared after signals_, the notifier is destroyed first, before the owner of the
        // descriptor it watches.
        notifier_ = std::make_unique<QSocketNotifier>(signals_.read_fd(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            const std::string name = signals_.take_request();
            if (name.empty())
                return;
            console_line("終了要求を受信しました: " + name);
            _close();
        });
    }
}

void ProcessEnd::attach(MainApp& window) {
    window_ = &window;
    // Queued, so on_closing() runs from the event loop after attach() has returned.
    if (close_requested_)
        QMetaObject::invokeMethod(
            this, [this] { window_->on_closing(); }, Qt::QueuedConnection);
#ifndef QT_NO_SESSIONMANAGER
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { window_->wheel().save_gains(); });
#endif
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { window_->on_closing(); });
}

void ProcessEnd::_close() {
    if (window_ != nullptr)
        window_->on_closing();
    else
        close_requested_ = true;
}

}  // namespace velkarin
