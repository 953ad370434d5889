#include "capture/capture_source.h"

namespace velkarin {

std::string source_text(const CaptureSource& source) {
    if (const auto* device = std::get_if<DeviceNumber>(&source))
        return device->digits;
    return std::get<std::string>(source);
}

}  // namespace velkarin
