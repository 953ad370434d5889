/*
 * Brings requests to end the process together in _close() on this object's thread, whether they
 * come through the signal callback or the descriptor watched by the notifier. Until attach()
 * supplies the callbacks, a request is only remembered.
 */
#include "platform/process_end.h"

#include <QGuiApplication>
#include <QMetaObject>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "core/common/console.h"

namespace velkarin {

ProcessEnd::ProcessEnd()
    : signals_([this] {
          // Blocks the calling thread until _close() has returned; the caller must be on another
          // thread, or it would wait for itself.
          QMetaObject::invokeMethod(
              this, [this] { _close(); }, Qt::BlockingQueuedConnection);
      }) {
    if (signals_.read_fd() >= 0) {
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

void ProcessEnd::attach(std::function<void()> close, std::function<void()> save) {
    close_ = std::move(close);
    save_ = std::move(save);
    // Queued, so the remembered close runs from the event loop, after attach() has returned.
    if (close_requested_)
        QMetaObject::invokeMethod(
            this, [this] { close_(); }, Qt::QueuedConnection);
#ifndef QT_NO_SESSIONMANAGER
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { save_(); });
#endif
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { close_(); });
}

void ProcessEnd::_close() {
    if (close_)
        close_();
    else
        close_requested_ = true;
}

}  // namespace velkarin
