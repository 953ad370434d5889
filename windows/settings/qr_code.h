#pragma once

#include <QImage>
#include <string>

namespace velkarin {

// A QR code of `text` (byte mode, error correction level M) as a black-on-white image with the
// standard quiet zone of 4 modules, each module `module_px` pixels square. A null image when
// the text does not fit in a QR code. GUI thread or any other.
QImage qr_code_image(const std::string& text, int module_px);

}  // namespace velkarin
