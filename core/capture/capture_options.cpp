/*
 * Builds FFmpeg's capture option text from a transport and an avformat version; the version is
 * parsed out of OpenCV's build report on first use and then reused.
 */
#include "core/capture/capture_options.h"

#include <algorithm>
#include <charconv>
#include <opencv2/core/utility.hpp>

namespace velkarin {

int avformat_major_version(std::string_view build_information) {
    const auto key = build_information.find("avformat:");
    if (key == std::string_view::npos)
        return -1;
    std::string_view rest = build_information.substr(key + 9);
    // With only blanks left the search gives npos; the min caps it at the remaining length, since
    // remove_prefix past the end is undefined.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.starts_with("YES"))
        return -1;
    rest.remove_prefix(3);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.starts_with("("))
        return -1;
    rest.remove_prefix(1);
    int major = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), major);
    // For "59.27.100)" parsing stops at the first dot with 59. The end test must precede *end,
    // which would otherwise read past the text.
    if (error != std::errc() || end == rest.data() + rest.size() || *end != '.')
        return -1;
    return major;
}

std::string ffmpeg_capture_options(std::string_view transport_mode, int avformat_major) {
    const std::string transport = transport_mode == "udp" ? "udp" : "tcp";
    const std::string timeout_key = avformat_major >= 59 ? "timeout" : "stimeout";
    return "rtsp_transport;" + transport + "|" + timeout_key + ";5000000";
}

std::string ffmpeg_capture_options(std::string_view transport_mode) {
    static const int major = avformat_major_version(cv::getBuildInformation());
    return ffmpeg_capture_options(transport_mode, major);
}

}  // namespace velkarin
