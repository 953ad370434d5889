/*
 * Encodes text with libqrencode and paints the dark modules as black squares on a white grayscale
 * image. A failed encoding or a module size below 1 gives a null image.
 */
#include "windows/settings/qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace velkarin {

namespace {

constexpr int QUIET_ZONE = 4;

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QImage qr_code_image(const std::string& text, int module_px) {
    const std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code || module_px < 1)
        return {};
    // A symbol 21 modules wide at 3 pixels each gives (21 + 8) * 3 = 87 pixels a side.
    const int modules = code->width + 2 * QUIET_ZONE;
    QImage image(modules * module_px, modules * module_px, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each byte: dark module.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < module_px; ++dy) {
                // QImage pads rows to 4 bytes, so each row's start must come from scanLine.
                uchar* line = image.scanLine((y + QUIET_ZONE) * module_px + dy);
                std::fill_n(line + (x + QUIET_ZONE) * module_px, module_px, uchar{0});
            }
        }
    }
    return image;
}

}  // namespace velkarin
