/*
 * Shows the history records as a table in a scroll area, inside a window that stays on top. The
 * constructor lays out the title and the frame, then has refresh_list reload the store and put a
 * newly built list widget into the scroll area. Closing takes one path, whether it starts at the
 * window's close button or in code: close_window runs the callback once, hides the window and
 * leaves its deletion to the event loop.
 */
#include "history_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>

#include "common/look_and_feel.h"
#include "common/packing.h"
#include "common/rounded_frame.h"
#include "history/history_row_text.h"

namespace velkarin {

namespace {

// Each row has a layout of its own, so only these fixed widths keep the header and the rows lined
// up as columns. With margins and gaps a row needs 5 + 140 + 10 + 80 + 10 + 80 + 5 = 330 pixels,
// against a window width of 450.
constexpr int DATE_WIDTH = 140;
constexpr int NUMBER_WIDTH = 80;

// The label belongs to `parent`, so it is deleted together with its row.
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
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QLabel* label = cell(texts[i], widths[i], alignments[i], row);
        // A null font leaves the label with the font it already has, as the record rows do.
        if (font != nullptr)
            label->setFont(*font);
        layout->addWidget(label);
    }
    // Takes up the spare width on the right, so that the cells stay packed to the left.
    layout->addStretch(1);
}

}  // namespace

// Qt::Window makes this a separate window even though it has a parent; the parent still owns it
// and deletes it if it goes first.
HistoryWindow::HistoryWindow(QWidget* parent, HistoryManager& history_manager_,
                             CloseCallback on_close_callback_, const QString& icon_file)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      history_manager(history_manager_),
      on_close_callback(std::move(on_close_callback_)) {
    setWindowTitle("走行履歴");
    resize(450, 500);
    set_window_icon(*this, icon_file);

    QVBoxLayout* column = column_layout(this);

    auto* title = new QLabel("走行記録 (日時順)", this);
    title->setFont(ui_font(18, true));
    pack(column, title, 10, 10);

    // The scrolled list sits on a rounded frame that fills the rest of the window.
    auto* list_frame = new RoundedFrame(QColor(theme::FRAME), theme::CORNER_RADIUS, this);
    auto* list_frame_layout = new QVBoxLayout(list_frame);
    list_frame_layout->setContentsMargins(4, 4, 4, 4);
    scroll_frame = new QScrollArea(list_frame);
    scroll_frame->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the width of the scroll area, which matters because sideways scrolling
    // is turned off below.
    scroll_frame->setWidgetResizable(true);
    scroll_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_frame->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_frame->viewport()->setAutoFillBackground(false);
    list_frame_layout->addWidget(scroll_frame);
    auto* frame_row = new QHBoxLayout;
    frame_row->setContentsMargins(10, 10, 10, 10);
    frame_row->addWidget(list_frame);
    // The stretch factor gives the frame all the height that the title does not use.
    column->addLayout(frame_row, 1);

    // Has to come after scroll_frame is created, since the finished list is placed in it.
    refresh_list();

    show();
    raise();
    activateWindow();
}

void HistoryWindow::refresh_list() {
    // setWidget deletes the previous list with every row in it.
    auto* list = new QWidget;
    QVBoxLayout* rows = column_layout(list);

    // load_history only returns the list, so it is assigned here. The reference below then sees
    // the fresh entries and stays valid while the rows are built, as nothing changes the list
    // meanwhile.
    history_manager.history_list = history_manager.load_history();
    const nlohmann::ordered_json& entries = history_manager.get_all();

    // An empty list gets a notice in place of the header and the rule.
    if (entries.empty()) {
        auto* empty = new QLabel("履歴はありません", list);
        empty->setObjectName("history_empty");
        pack(rows, empty, 20, 20);
    } else {
        auto* header = new RoundedFrame(named_color("transparent"), 0, list);
        header->setObjectName("history_header");
        const QFont header_font = ui_font(12, true);
        add_row_cells(header, {"日時", "回転数", "距離(m)"}, &header_font, 0);
        pack(rows, header, 2, 2, Placing::FullWidth);

        auto* rule = new RoundedFrame(named_color("gray50"), 0, list);
        rule->setObjectName("history_rule");
        rule->setFixedHeight(2);
        pack(rows, rule, 5, 5, Placing::FullWidth);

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
    // The list is stretched to at least the height of the scroll area; this spacer takes the
    // surplus, so a few rows stay at the top instead of spreading out.
    rows->addStretch(1);
    // Called only once the list has its layout and rows, because QScrollArea does not show a
    // widget whose layout is added later.
    scroll_frame->setWidget(list);
    // setWidget turns the background on; the rounded frame behind shows through instead.
    list->setAutoFillBackground(false);
}

// The object lives on until the event loop deletes it, so a second close can still arrive; closed_
// turns that into a no-op. It is set before the callback, so a callback that calls close_window
// again does not recurse.
void HistoryWindow::close_window() {
    if (closed_)
        return;
    closed_ = true;
    if (on_close_callback)
        on_close_callback();
    hide();
    // Deferred because this can run inside the window's own closeEvent, where deleting at once
    // would pull the object from under its caller.
    deleteLater();
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    close_window();
}

}  // namespace velkarin
