#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

class QApplication;
class QLineEdit;
class QPushButton;
class QWidget;

namespace velkarin {

// Colours of the dark appearance with the blue theme, shared by every window.
namespace theme {
inline constexpr const char* WINDOW = "#242424";        // window background
inline constexpr const char* FRAME = "#2B2B2B";         // frames, tab pages, scrolled lists
inline constexpr const char* INNER_FRAME = "#333333";   // a frame inside a frame
inline constexpr const char* TEXT = "#DCE4EE";          // labels, entries, buttons
inline constexpr const char* DARK_TEXT = "#1A1A1A";     // text on light button colours
inline constexpr const char* BUTTON = "#1F6AA5";        // buttons, selected tab, switch on
inline constexpr const char* BUTTON_HOVER = "#144870";  // button under the mouse
inline constexpr const char* BUTTON_PRESSED = "#0D2F4A";
inline constexpr const char* ENTRY = "#343638";  // entry background
inline constexpr const char* ENTRY_BORDER = "#565B5E";
inline constexpr const char* TRACK = "#4A4D50";  // slider groove, switch off, unselected tab
inline constexpr const char* KNOB = "#D5D9DE";   // switch knob
inline constexpr int CORNER_RADIUS = 6;          // frames, buttons, entries
}  // namespace theme

// The program's fixed appearance: Fusion style, the dark palette, the blue theme's buttons,
// tabs, entries and sliders, and the default font. Applied once at start-up, before any
// window exists.
void apply_look_and_feel(QApplication& app);

// A colour by name as the X11 colour table gives it ("gray80" #CCCCCC, "gray" #BEBEBE,
// "green" #00FF00, "orange", "firebrick"), "transparent", or "#RRGGBB". Names the table lacks
// fall back to Qt's SVG names; an unknown name gives an invalid QColor.
QColor named_color(std::string_view name);

// A font of `pixel_size` pixels: Arial where installed, with a Japanese-capable sans-serif
// behind it for the glyphs Arial lacks (and in its place where it is missing).
QFont ui_font(int pixel_size, bool bold = false);

// The font of widgets that set none.
QFont default_ui_font();

// The colour of a label's text (its palette's window text).
void set_text_color(QWidget& label, const QColor& colour);

// The theme's text colour, or a dark one where that contrasts better with `background`.
QColor readable_text_color(const QColor& background);

// A button's own background colour in place of the theme's, with darker shades for the
// mouse-over and pressed states, and the text colour that reads best on it.
void set_button_color(QPushButton& button, const QColor& colour);

// Makes `entry` a password entry that shows every character as "*".
void mask_entry(QLineEdit& entry);

// A red border on an entry whose text is not taken (`marked`), or the usual one.
void mark_entry(QLineEdit& entry, bool marked);

// Sets the window's icon from `icon_file` when that file exists; any failure is ignored and the
// window keeps the default icon.
void set_window_icon(QWidget& window, const QString& icon_file);

}  // namespace velkarin
