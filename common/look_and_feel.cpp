/*
 * Gives the whole application one dark look by setting the style and then a palette built from
 * four shared colours, with a few greys and white for special roles.
 */
#include "look_and_feel.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>

namespace velkarin {

void apply_look_and_feel(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    const QColor window("#242424");
    const QColor base("#1D1E1E");
    const QColor text("#DCE4EE");
    const QColor accent("#1F6AA5");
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
    // setColor without a group sets the role for every group, so the disabled greys must come
    // after the general Text and ButtonText colours, which would otherwise overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#7F7F7F"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#7F7F7F"));
    app.setPalette(p);
}

}  // namespace velkarin
