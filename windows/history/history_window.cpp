/*
 * Builds the history window, keeps its size in step with the shown tab and runs the file exports.
 * The list's rows are made from the history manager's records after a reload, while the graph and
 * actogram tabs load when _on_tab_changed first sees them. The five exports share _write_export,
 * which asks for a path, calls the writer it was handed and reports the outcome; each export
 * supplies only its texts and its writer. Closing goes through close_window, which tells the owner
 * once and leaves the deletion to the event loop.
 */
#include "windows/history/history_window.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

#include "core/activity/actogram.h"
#include "core/activity/csv_export.h"
#include "core/common/console.h"
#include "core/common/text_file.h"
#include "core/records/history_row_text.h"
#include "windows/history/actogram_view.h"
#include "windows/history/charts_view.h"
#include "windows/look/look_and_feel.h"
#include "windows/look/packing.h"
#include "windows/look/rounded_frame.h"

namespace velkarin {

namespace {

// The header and the record rows both take their widths from here, which keeps the columns in line
// although each row has a layout of its own.
constexpr int DATE_WIDTH = 140;
constexpr int NUMBER_WIDTH = 80;

QLabel* cell(const QString& text, int width, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(width);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// A row of three cells packed from the left, each with `padding` pixels of space to its left
// and right and `vertical` pixels above and below.
void add_row_cells(QWidget* row, const std::array<QString, 3>& texts, const QFont* font,
                   int vertical) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(5, vertical, 5, vertical);
    layout->setSpacing(10);
    const int widths[] = {DATE_WIDTH, NUMBER_WIDTH, NUMBER_WIDTH};
    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight};
    // Texts, widths and alignments are matched by index, so a fourth column needs an entry in each
    // of the three. Without a font the labels keep the one they inherit.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QLabel* label = cell(texts[i], widths[i], alignments[i], row);
        if (font != nullptr)
            label->setFont(*font);
        layout->addWidget(label);
    }
    // Takes the spare width, so the cells stay together at the left when the window is wide.
    layout->addStretch(1);
}

std::optional<std::filesystem::path> save_file_dialog(QWidget* parent, const QString& caption,
                                                      const QString& file_name) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The filter of the suggested file's kind: "CSV (*.csv)", "AWD (*.awd)", "PNG (*.png)".
    const QString extension = file_name.section('.', -1);
    // The suffix is what follows the last dot, so "a.b.awd" gives the AWD filter.
    const QString filter = extension.toUpper() + " (*." + extension + ")";
    const QString chosen =
        QFileDialog::getSaveFileName(parent, caption, folder + "/" + file_name, filter);
    // The dialog returns an empty text when the user cancels.
    if (chosen.isEmpty())
        return std::nullopt;
    // Goes through UTF-16 so that Japanese characters in a folder or file name survive whatever
    // the system's narrow encoding is.
    return std::filesystem::path(chosen.toStdU16String());
}

}  // namespace

// Builds the widgets from top to bottom, then fills the list and shows the window. The graph tabs
// are created here but read nothing yet.
HistoryWindow::HistoryWindow(QWidget* parent, HistoryManager& history_manager_,
                             CloseCallback on_close_callback_, const QString& icon_file,
                             ChartSources chart_sources)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      history_manager(history_manager_),
      on_close_callback(std::move(on_close_callback_)),
      choose_save_path([this](const QString& caption, const QString& file_name) {
          return save_file_dialog(this, caption, file_name);
      }),
      chart_sources_(std::move(chart_sources)) {
    setWindowTitle("走行履歴");
    resize(450, 500);
    set_window_icon(*this, icon_file);

    QVBoxLayout* root = column_layout(this);
    tabview = new QTabWidget(this);
    auto* tab_row = new QHBoxLayout;
    tab_row->setContentsMargins(10, 10, 10, 0);
    tab_row->addWidget(tabview);
    root->addLayout(tab_row, 1);

    // Made without a parent; addTab hands it to the tab widget, which then owns it. The two graph
    // tabs below are handed over in the same way.
    auto* tab_list = new QWidget;
    tabview->addTab(tab_list, "一覧");
    QVBoxLayout* column = column_layout(tab_list);

    auto* title = new QLabel("走行記録 (日時順)", tab_list);
    title->setFont(ui_font(18, true));
    pack(column, title, 10, 10);

    // Stays hidden and takes no room until _reload_history has a failure to tell.
    lbl_load_error = new QLabel(tab_list);
    lbl_load_error->setObjectName("load_error");
    lbl_load_error->setWordWrap(true);
    set_text_color(*lbl_load_error, named_color("red"));
    lbl_load_error->hide();
    pack(column, lbl_load_error, 0, 4, Placing::FullWidth, 10);

    // The scrolled list sits on a rounded frame that fills the rest of the tab.
    auto* list_frame = new RoundedFrame(QColor(theme::FRAME), theme::CORNER_RADIUS, tab_list);
    auto* list_frame_layout = new QVBoxLayout(list_frame);
    list_frame_layout->setContentsMargins(4, 4, 4, 4);
    scroll_frame = new QScrollArea(list_frame);
    scroll_frame->setFrameShape(QFrame::NoFrame);
    scroll_frame->setWidgetResizable(true);
    scroll_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_frame->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_frame->viewport()->setAutoFillBackground(false);
    list_frame_layout->addWidget(scroll_frame);
    auto* frame_row = new QHBoxLayout;
    frame_row->setContentsMargins(10, 10, 10, 10);
    frame_row->addWidget(list_frame);
    column->addLayout(frame_row, 1);

    charts = new ChartsView(chart_sources_.activity_file, chart_sources_.now);
    // The graphs need more room than the list; they must not widen the list's window, which
    // grows while they show instead.
    charts->setMinimumSize(1, 1);
    tabview->addTab(charts, "グラフ");
    actogram = new ActogramView(chart_sources_.activity_file, chart_sources_.now);
    actogram->setMinimumSize(1, 1);
    tabview->addTab(actogram, "アクトグラム");
    connect(actogram->btn_export_awd, &QPushButton::clicked, this, &HistoryWindow::export_awd);
    connect(actogram->btn_export_csv, &QPushButton::clicked, this,
            &HistoryWindow::export_binned_csv);
    connect(actogram->btn_save_image, &QPushButton::clicked, this,
            &HistoryWindow::save_actogram_image);
    // Connected after the tabs are in, because adding the first one already changes the current
    // tab and would call the handler on a half-built window.
    connect(tabview, &QTabWidget::currentChanged, this, &HistoryWindow::_on_tab_changed);

    auto* export_row = new QHBoxLayout;
    export_row->setContentsMargins(10, 8, 10, 0);
    export_row->setSpacing(10);
    btn_export_history = new QPushButton("履歴をCSVに書き出す", this);
    btn_export_activity = new QPushButton("活動ログをCSVに書き出す", this);
    connect(btn_export_history, &QPushButton::clicked, this, &HistoryWindow::export_history);
    connect(btn_export_activity, &QPushButton::clicked, this, &HistoryWindow::export_activity);
    export_row->addWidget(btn_export_history);
    export_row->addWidget(btn_export_activity);
    root->addLayout(export_row);
    lbl_export = new QLabel(this);
    lbl_export->setObjectName("export_status");
    set_text_color(*lbl_export, named_color("gray"));
    lbl_export->setWordWrap(true);
    pack(root, lbl_export, 4, 6, Placing::FullWidth, 10);

    // Needs lbl_load_error and scroll_frame, so it comes after both are made. It runs before
    // show(), so the window appears with its rows in place.
    refresh_list();

    show();
    raise();
    activateWindow();
}

// Builds a complete new list beside the old one and swaps it in at the end. Nothing in the old
// rows is reused, so no pointer to a row may be kept across a call.
void HistoryWindow::refresh_list() {
    // setWidget deletes the previous list with every row in it.
    auto* list = new QWidget;
    QVBoxLayout* rows = column_layout(list);

    // Must come before get_all is read, so that the rows show what the file holds now.
    _reload_history();
    const nlohmann::ordered_json& entries = history_manager.get_all();

    if (entries.empty()) {
        auto* empty = new QLabel("履歴はありません", list);
        empty->setObjectName("history_empty");
        pack(rows, empty, 20, 20);
    } else {
        auto* header = new RoundedFrame(named_color("transparent"), 0, list);
        header->setObjectName("history_header");
        // The header goes through the same add_row_cells as the records, with a bold font and no
        // space above and below.
        const QFont header_font = ui_font(12, true);
        add_row_cells(header, {"日時", "回転数", "距離(m)"}, &header_font, 0);
        pack(rows, header, 2, 2, Placing::FullWidth);

        auto* rule = new RoundedFrame(named_color("gray50"), 0, list);
        rule->setObjectName("history_rule");
        rule->setFixedHeight(2);
        pack(rows, rule, 5, 5, Placing::FullWidth);

        // Looked up once, since named_color parses its text on every call and the list can be
        // long.
        const QColor row_colour = named_color("gray20");
        for (const nlohmann::ordered_json& entry : entries) {
            const HistoryRowText text = history_row_text(entry);
            auto* row = new RoundedFrame(row_colour, theme::CORNER_RADIUS, list);
            row->setObjectName("history_row");
            add_row_cells(
                row,
                {QString::fromStdString(text.datetime), QString::fromStdString(text.rotations),
                 QString::fromStdString(text.distance)},
                nullptr, 5);
            pack(rows, row, 2, 2, Placing::FullWidth);
        }
    }
    // Keeps a short list at the top; without it the rows would spread over the height of the
    // scroll area.
    rows->addStretch(1);
    scroll_frame->setWidget(list);
    // setWidget turns the background on; the rounded frame behind shows through instead.
    list->setAutoFillBackground(false);
}

// Called for the list and also by export_history, so an export can show or hide the error line
// while the rows stay as they were.
void HistoryWindow::_reload_history() {
    std::string error;
    const bool read = history_manager.reload(error);
    lbl_load_error->setText(read ? QString()
                                 : "履歴を読み込めませんでした: " + QString::fromStdString(error));
    lbl_load_error->setVisible(!read);
}

// Fills a graph tab when it comes up and adapts the window's size. With no current tab, `shown` is
// null and matches neither view.
void HistoryWindow::_on_tab_changed(int index) {
    QWidget* const shown = tabview->widget(index);
    // Called each time the tab is shown, but ChartsView ignores all calls after the first. It gets
    // the records the manager holds, without another read of the file.
    if (shown == charts)
        charts->load(history_manager.get_all());
    if (shown == actogram)
        actogram->load();
    if (shown == charts || shown == actogram) {
        // Remembered only on the way from the list. Going from the graphs to the actogram keeps
        // the first value, or the enlarged size would be taken for the list's.
        if (!list_size_)
            list_size_ = size();
        // Grows but never shrinks: 450 x 500 becomes 900 x 680, while 1000 x 600 becomes 1000 x
        // 680.
        resize(std::max(width(), GRAPH_WIDTH), std::max(height(), GRAPH_HEIGHT));
    } else if (list_size_) {
        resize(*list_size_);
        // Cleared so that the next visit to a graph tab stores the size the user has given the
        // list by then.
        list_size_.reset();
    }
}

void HistoryWindow::export_history() {
    _write_export("履歴をCSVに書き出す", "velkarin-history.csv",
                  [this](const std::filesystem::path& path, std::string& error) {
                      // Runs only once a path is chosen. A failed reload does not stop the export,
                      // which writes the records the manager still holds and leaves the reason in
                      // lbl_load_error.
                      _reload_history();
                      return write_file_atomically(path, history_csv(history_manager.get_all()),
                                                   error);
                  });
}

void HistoryWindow::export_activity() {
    _write_export("活動ログをCSVに書き出す", "velkarin-activity.csv",
                  [this](const std::filesystem::path& path, std::string& error) {
                      return export_activity_csv(chart_sources_.activity_file, path, error);
                  });
}

// The name is read once and captured by value, so the name that was checked is the one that goes
// into the file.
void HistoryWindow::export_awd() {
    const std::string name = actogram->awd_name();
    if (!valid_awd_name(name)) {
        lbl_export->setText("名前は半角英数字で入力してください");
        set_text_color(*lbl_export, named_color("red"));
        return;
    }
    // The name suggests the file's; a slash in it would point into a folder.
    QString file_name = QString::fromStdString(name) + ".awd";
    // Only the suggestion changes: the name "a/1" suggests "a-1.awd", while export_actogram still
    // gets "a/1".
    file_name.replace('/', '-').replace('\\', '-');
    _write_export("AWD形式で書き出す", file_name,
                  [this, name](const std::filesystem::path& path, std::string& error) {
                      // The tab's choice is read when the writer runs, after the dialog has
                      // closed.
                      return export_actogram(chart_sources_.activity_file, actogram->choice(),
                                             ActogramFormat::Awd, name, path, error);
                  });
}

void HistoryWindow::export_binned_csv() {
    _write_export("ビンごとのCSVに書き出す", "velkarin-bins.csv",
                  [this](const std::filesystem::path& path, std::string& error) {
                      return export_actogram(chart_sources_.activity_file, actogram->choice(),
                                             ActogramFormat::Csv, "", path, error);
                  });
}

void HistoryWindow::save_actogram_image() {
    _write_export("画像として保存", "velkarin-actogram.png",
                  [this](const std::filesystem::path& path, std::string& error) {
                      return actogram->save_image(path, error);
                  });
}

// `write` runs before this returns and at most once, so the callers' lambdas may use the window
// freely. It returns false and fills `error` when the file could not be written.
void HistoryWindow::_write_export(
    const QString& caption, const QString& file_name,
    const std::function<bool(const std::filesystem::path& path, std::string& error)>& write) {
    const std::optional<std::filesystem::path> path = choose_save_path(caption, file_name);
    // Cancelling leaves the text and colour of the previous outcome in place.
    if (!path)
        return;
    std::string error;
    const bool written = write(*path, error);
    const QString where = QString::fromStdU16String(path->u16string());
    const QString text = written ? "書き出しました: " + where
                                 : "書き出せませんでした: " + QString::fromStdString(error);
    lbl_export->setText(text);
    // Set on success too, since an earlier failure may have left the label red.
    set_text_color(*lbl_export, named_color(written ? "gray" : "red"));
    console_line(text.toStdString());
}

// May be called any number of times; only the first has an effect.
void HistoryWindow::close_window() {
    if (closed_)
        return;
    // Set before the callback, so a callback that closes the window again returns at once instead
    // of calling itself without end.
    closed_ = true;
    if (on_close_callback)
        on_close_callback();
    hide();
    // Deletion waits for the event loop because closeEvent, a handler of this very object, can be
    // the caller.
    deleteLater();
}

// Brings the title bar's close button to the same path as a call of close_window, so the callback
// runs either way.
void HistoryWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    close_window();
}

}  // namespace velkarin
