#include "process_end.h"

#include <QGuiApplication>
#include <QMetaObject>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "app/main_app.h"
#include "common/console.h"

namespace velkarin {

ProcessEnd::ProcessEnd(MainApp& window)
    : window_(window), signals_([this] {
          QMetaObject::invokeMethod(
              &window_, [this] { window_.on_closing(); }, Qt::BlockingQueuedConnection);
      }) {
    if (signals_.read_fd() >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(signals_.read_fd(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            const std::string name = signals_.take_request();
            if (name.empty())
                return;
            console_line("終了要求を受信しました: " + name);
            window_.on_closing();
        });
    }
#ifndef QT_NO_SESSIONMANAGER
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { window_.save_unsaved_history(); });
#endif
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { window_.on_closing(); });
}

}  // namespace velkarin
