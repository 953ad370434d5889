#pragma once

class QVBoxLayout;
class QWidget;

namespace velkarin {

// How a packed widget sits across its column.
enum class Placing { Centre, Left, FullWidth };

// A vertical layout on `owner` without margins or spacing, for pack().
QVBoxLayout* column_layout(QWidget* owner);

// Stacks `widget` under the ones before it in `column`, with the given gaps above and below and
// margins at both sides.
void pack(QVBoxLayout* column, QWidget* widget, int above, int below,
          Placing placing = Placing::Centre, int side_margin = 0);

}  // namespace velkarin
