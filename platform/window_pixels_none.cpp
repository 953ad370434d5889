/*
 * Offers no direct drawing: open_window_pixels() answers nullptr for every window.
 */
#include "platform/window_pixels.h"

namespace velkarin {

std::unique_ptr<WindowPixels> open_window_pixels(QWidget&) {
    return nullptr;
}

}  // namespace velkarin
