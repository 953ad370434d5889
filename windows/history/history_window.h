#pragma once

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/records/history_manager.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;

namespace velkarin {

class ActogramView;
class ChartsView;

// What the history window's graph and actogram tabs read besides the history: the activity
// log, and the clock that tells which day is today.
struct ChartSources {
    std::filesystem::path activity_file;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

// The history window "走行履歴": the stored records, newest first, as a small table of date and
// time, turns and metres under the tab "一覧", the graph tab "グラフ" (totals, metres per day,
// metres per ten minutes of a night) and the tab "アクトグラム" (the activity log's bins, day by
// day, with their PNG, AWD and CSV files), with two CSV exports below. The list is built once,
// from a fresh read of the history file, when the window is made; the graphs and the actogram
// when their tab is first shown. Closing the window destroys it. GUI thread only.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    using CloseCallback = std::function<void()>;
    // Asks the user where to save a file: the dialog's caption and a suggested file name;
    // nothing when the user cancels.
    using SavePathChooser = std::function<std::optional<std::filesystem::path>(
        const QString& caption, const QString& file_name)>;

    // Builds the window as a top-level child of `parent` (which may be null), builds its list
    // and shows it. `history_manager` must outlive the window; the icon is taken from
    // `icon_file` when it exists.
    HistoryWindow(QWidget* parent, HistoryManager& history_manager, CloseCallback on_close_callback,
                  const QString& icon_file, ChartSources chart_sources = {});

    // Reloads the store's list from the history file and rebuilds the rows. When the file
    // cannot be read the store keeps the records it holds, which the rows show, and
    // lbl_load_error says why in red above them.
    void refresh_list();
    // Calls on_close_callback, then destroys the window (deleteLater: the object goes at the
    // next turn of the event loop, hidden until then). Also the close button's handler.
    void close_window();

    // The export buttons: ask for a file with choose_save_path and write the history's records,
    // or the activity log, as CSV there. The outcome shows in lbl_export and on the console.
    void export_history();
    void export_activity();
    // The actogram tab's buttons: ask for a file with choose_save_path and write the actogram's
    // bins as AWD or as CSV (export_actogram of the tab's choice), or its chart as PNG. An AWD
    // name that is not printable ASCII is refused in lbl_export before any file is asked for.
    void export_awd();
    void export_binned_csv();
    void save_actogram_image();

    HistoryManager& history_manager;
    CloseCallback on_close_callback;
    // A file dialog unless replaced (tests answer without a dialog).
    SavePathChooser choose_save_path;
    QTabWidget* tabview = nullptr;
    QScrollArea* scroll_frame = nullptr;
    ChartsView* charts = nullptr;
    ActogramView* actogram = nullptr;
    QPushButton* btn_export_history = nullptr;
    QPushButton* btn_export_activity = nullptr;
    QLabel* lbl_export = nullptr;
    QLabel* lbl_load_error = nullptr;  // hidden while the file reads

    // The size the window grows to, at least, while the graph or the actogram tab shows.
    static constexpr int GRAPH_WIDTH = 900;
    static constexpr int GRAPH_HEIGHT = 680;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Reloads the store from the file and shows or hides lbl_load_error accordingly.
    void _reload_history();
    void _on_tab_changed(int index);
    // Asks where to save, has `write` write the file there and tells the outcome.
    void _write_export(
        const QString& caption, const QString& file_name,
        const std::function<bool(const std::filesystem::path& path, std::string& error)>& write);

    ChartSources chart_sources_;
    std::optional<QSize> list_size_;  // the size to go back to when the list shows again
    bool closed_ = false;
};

}  // namespace velkarin
