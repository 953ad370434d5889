#pragma once

#include <optional>

namespace velkarin {

// A pixel position in frame coordinates.
struct PixelPoint {
    int x = 0;
    int y = 0;

    bool operator==(const PixelPoint&) const = default;
};

// What the counting of one frame needs from its detection (DetectionResult::sighting() makes
// it): plain values, so that the counting needs no image library.
struct MarkerSighting {
    bool area_detected = false;        // a marker is present in the sensor region
    std::optional<PixelPoint> center;  // the marker's centre, when known
    int s_size = 0;                    // the region's nominal side in pixels
};

}  // namespace velkarin
