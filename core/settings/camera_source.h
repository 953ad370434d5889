#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/capture/capture_source.h"
#include "core/settings/settings_map.h"

namespace velkarin {

// The Tapo camera's stream "rtsp://{user}:{password}@{ip}:554/stream1" from trimmed values. The
// user name and password are percent-encoded as URL user information (every byte but letters,
// digits and "-._~"), which FFmpeg decodes back, so that any password reaches the camera intact.
// The IP address is inserted as it is.
std::string tapo_stream_url(std::string_view ip, std::string_view user, std::string_view password);

// The custom source, trimmed: a device number when it is not empty and every character is a
// Unicode decimal digit (full-width digits included; leading zeros allowed), the text otherwise.
CaptureSource custom_source(std::string_view custom_url);

// The source for a new capture worker from the settings map: the Tapo stream when
// `connection_mode` is "tapo", the custom source otherwise. Nothing when the Tapo camera's IP
// address is empty after trimming. Called on the GUI thread.
std::optional<CaptureSource> camera_source(const SettingsMap& settings);

}  // namespace velkarin
