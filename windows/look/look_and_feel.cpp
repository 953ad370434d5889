/*
 * Gives the application its dark theme and offers the helpers that windows use for fonts, colours,
 * buttons and entries. apply_look_and_feel sets the style, palette, font and style sheet for the
 * whole application; the other functions adjust single widgets on top of that. Colour names are
 * resolved by the X11 table first and by Qt after it. The font list is worked out on first use and
 * kept, and it needs a running QApplication.
 */
#include "windows/look/look_and_feel.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringList>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace velkarin {

namespace {

// X11 names whose colour differs from Qt's SVG colour of the same name.
struct X11Colour {
    // In lower case, since named_color lowers its input before it compares.
    std::string_view name;
    const char* hex;
};
constexpr X11Colour X11_OVERRIDES[] = {
    {"gray", "#BEBEBE"},   {"grey", "#BEBEBE"},   {"green", "#00FF00"},
    {"maroon", "#B03060"}, {"purple", "#A020F0"},
};

// "gray0".."gray100" (or "grey"): the level N/100 of white, rounded as the X11 table has it.
QColor x11_gray_level(std::string_view name) {
    for (const std::string_view prefix : {"gray", "grey"}) {
        // A bare "gray" has no level and is passed over here; named_color finds it in
        // X11_OVERRIDES before it calls this.
        if (!name.starts_with(prefix) || name.size() == prefix.size())
            continue;
        const std::string_view digits = name.substr(prefix.size());
        int level = -1;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
        // The whole rest must be a number from 0 to 100. The end check refuses "gray50x", and the
        // check for a negative level is needed because from_chars accepts a minus sign.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || level < 0 || level > 100)
            return {};
        // For gray20 this gives 51. For gray50 the product lies just under 127.5, as 2.55 has no
        // exact binary form, and rounds to 127.
        const int v = static_cast<int>(std::lround(level * 2.55));
        return QColor(v, v, v);
    }
    return {};
}

// The first installed family of `candidates`, or an empty text.
QString first_installed(const QStringList& candidates) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : candidates)
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return {};
}

// The order matters: Qt takes each character from the first family that has it, so Latin text
// comes in Arial and Japanese text from the next family. The generic name at the end keeps the
// list from being empty. The static is filled once, so fonts installed later are not seen.
QStringList ui_font_families() {
    static const QStringList families = [] {
        QStringList list;
        if (const QString arial = first_installed({"Arial"}); !arial.isEmpty())
            list << arial;
        const QString japanese = first_installed(
            {"Noto Sans CJK JP", "Yu Gothic UI", "Meiryo", "Hiragino Sans", "Noto Sans JP"});
        if (!japanese.isEmpty())
            list << japanese;
        list << "sans-serif";
        return list;
    }();
    return families;
}

// The application's style with "*" as the password character. A widget's own style sheet
// cannot set it while the application has a style sheet.
class AsteriskPasswordStyle : public QProxyStyle {
public:
    // The proxy owns the Fusion style it wraps.
    AsteriskPasswordStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QString style_sheet() {
    using namespace theme;
    // The single arg call fills %1 to %9 in the order of its arguments, so a new colour must keep
    // that order. A number may occur many times: %1 is the button colour wherever it stands, and
    // %3 the corner radius.
    return QString(R"(
QPushButton {
    background-color: %1; color: %2; border: none; border-radius: %3px;
    padding: 6px 16px; min-height: 16px;
}
QPushButton:hover { background-color: %4; }
QPushButton:pressed { background-color: %5; }
QLineEdit {
    background-color: %6; color: %2; border: 2px solid %7; border-radius: %3px;
    padding: 3px 6px; selection-background-color: %1;
}
QTabWidget::tab-bar { alignment: center; }
QTabWidget::pane { background-color: %8; border: none; border-radius: %3px; }
QTabBar::tab {
    background-color: %9; color: %2; border: none; padding: 5px 14px; margin: 0 0 6px 0;
}
QTabBar::tab:first { border-top-left-radius: %3px; border-bottom-left-radius: %3px; }
QTabBar::tab:last { border-top-right-radius: %3px; border-bottom-right-radius: %3px; }
QTabBar::tab:selected { background-color: %1; }
QTabBar::tab:hover:!selected { background-color: #696969; }
QRadioButton::indicator {
    width: 12px; height: 12px; border-radius: 8px; border: 2px solid #949A9F;
}
QRadioButton::indicator:hover { border-color: %4; }
QRadioButton::indicator:checked { width: 6px; height: 6px; border: 5px solid %1; }
QSlider::groove:horizontal { height: 4px; background: %9; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #AAB0B5; border-radius: 2px; }
QSlider::handle:horizontal {
    background: %1; width: 16px; height: 16px; margin: -6px 0; border-radius: 8px;
}
QSlider::handle:horizontal:hover { background: %4; }
)")
        .arg(BUTTON, TEXT, QString::number(CORNER_RADIUS), BUTTON_HOVER, BUTTON_PRESSED, ENTRY,
             ENTRY_BORDER, FRAME, TRACK);
}

}  // namespace

// Call it once the QApplication exists and before windows are shown. The palette colours what the
// style sheet has no rule for, such as labels and window backgrounds.
void apply_look_and_feel(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    const QColor window(theme::WINDOW);
    const QColor base(theme::ENTRY);
    const QColor text(theme::TEXT);
    const QColor accent(theme::BUTTON);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, accent);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor("#9E9E9E"));
    // These follow the general colours because setColor without a group writes all groups, the
    // disabled one included.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#7F7F7F"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#7F7F7F"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#7F7F7F"));
    app.setPalette(p);
    app.setFont(default_ui_font());
    app.setStyleSheet(style_sheet());
}

// The order of the lookups decides: "gray" gives the X11 #BEBEBE and not Qt's darker #808080.
// Upper and lower case count the same. A name that no step knows, such as "gray101", gives an
// invalid QColor, which callers can test with isValid().
QColor named_color(std::string_view name) {
    const std::string lower =
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
    if (lower == "transparent")
        return QColor(Qt::transparent);
    for (const X11Colour& c : X11_OVERRIDES)
        if (lower == c.name)
            return QColor(c.hex);
    if (const QColor gray = x11_gray_level(lower); gray.isValid())
        return gray;
    return QColor(QString::fromStdString(lower));
}

// Sized in pixels, like the margins and widths of the layouts, so text and spacing keep their
// proportion.
QFont ui_font(int pixel_size, bool bold) {
    QFont font;
    font.setFamilies(ui_font_families());
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

QFont default_ui_font() {
    return ui_font(13);
}

// Changes a copy of the label's palette, so its other colours stay. This works because the
// application's style sheet has no rule that colours labels.
void set_text_color(QWidget& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

namespace {

// WCAG relative luminance of a colour.
double luminance(const QColor& c) {
    // Undoes the sRGB curve for a channel from 0 to 1, as the weights below apply to linear light.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the two colours does not matter. The result runs from 1 for equal colours to 1.05 /
// 0.05 = 21 for black on white, and the 0.05 keeps the divisor above 0.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor readable_text_color(const QColor& background) {
    const QColor light(theme::TEXT);
    const QColor dark(theme::DARK_TEXT);
    // On a tie the light text wins.
    return contrast(background, light) >= contrast(background, dark) ? light : dark;
}

// Sets only the colours; radius and padding still come from the application's sheet. darker(140)
// divides the brightness by 1.4 and darker(200) halves it. The text colour is chosen for the
// normal background and stays the same while hovered or pressed.
void set_button_color(QPushButton& button, const QColor& colour) {
    button.setStyleSheet(QString("QPushButton { background-color: %1; color: %4; }"
                                 "QPushButton:hover { background-color: %2; }"
                                 "QPushButton:pressed { background-color: %3; }")
                             .arg(colour.name(), colour.darker(140).name(),
                                  colour.darker(200).name(), readable_text_color(colour).name()));
}

void mask_entry(QLineEdit& entry) {
    auto* style = new AsteriskPasswordStyle;
    // A widget does not take ownership of its style, so the entry is made the parent and the style
    // is deleted along with it.
    style->setParent(&entry);
    entry.setStyle(style);
    entry.setEchoMode(QLineEdit::Password);
}

// Replaces the entry's own style sheet as a whole. Unmarking clears it, and the application's
// border colour applies again.
void mark_entry(QLineEdit& entry, bool marked) {
    entry.setStyleSheet(marked ? "QLineEdit { border-color: red; }" : QString());
}

void set_window_icon(QWidget& window, const QString& icon_file) {
    if (!QFile::exists(icon_file))
        return;
    const QIcon icon(icon_file);
    // A QIcon made from a file name can be non-null although the file holds no readable image, so
    // the sizes are checked too. On failure the window keeps the icon it had.
    if (icon.isNull() || icon.availableSizes().isEmpty())
        return;
    window.setWindowIcon(icon);
}

}  // namespace velkarin
