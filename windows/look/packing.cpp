/*
 * Puts each widget in a row layout of its own, whose margins carry the gaps, so the column itself
 * adds no spacing between them.
 */
#include "windows/look/packing.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velkarin {

QVBoxLayout* column_layout(QWidget* owner) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

void pack(QVBoxLayout* column, QWidget* widget, int above, int below, Placing placing,
          int side_margin) {
    auto* row = new QHBoxLayout;
    // Gaps add up: 20 below one widget and 10 above the next leave 30 pixels.
    row->setContentsMargins(side_margin, above, side_margin, below);
    row->setSpacing(0);
    switch (placing) {
        case Placing::Centre:
            row->addWidget(widget, 0, Qt::AlignHCenter);
            break;
        case Placing::Left:
            row->addWidget(widget, 0, Qt::AlignLeft);
            break;
        case Placing::FullWidth:
            row->addWidget(widget);
            break;
    }
    column->addLayout(row);
}

}  // namespace velkarin
