#pragma once

#include <QWidget>
#include <functional>

#include "history/history_manager.h"

class QCloseEvent;
class QScrollArea;

namespace velkarin {

// The history window "走行履歴": the stored records, newest first, as a small table of date and
// time, turns and metres. The list is built once, from a fresh read of the history file, when
// the window is made; closing the window destroys it. GUI thread only.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    using CloseCallback = std::function<void()>;

    // Builds the window as a top-level child of `parent` (which may be null), builds its list
    // and shows it. `history_manager` must outlive the window; the icon is taken from
    // `icon_file` when it exists.
    HistoryWindow(QWidget* parent, HistoryManager& history_manager, CloseCallback on_close_callback,
                  const QString& icon_file);

    // Replaces the store's list by a fresh load of the history file and rebuilds the rows.
    void refresh_list();
    // Calls on_close_callback, then destroys the window (deleteLater: the object goes at the
    // next turn of the event loop, hidden until then). Also the close button's handler.
    void close_window();

    HistoryManager& history_manager;
    CloseCallback on_close_callback;
    QScrollArea* scroll_frame = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closed_ = false;
};

}  // namespace velkarin
