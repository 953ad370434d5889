/*
 * Builds the option text that OpenCV hands to FFmpeg, as `key;value` pairs joined by `|`. The name
 * of the timeout key depends on libavformat's major version, which is read out of OpenCV's build
 * information.
 */
#include "capture/capture_options.h"

#include <opencv2/core/utility.hpp>
#include <regex>

namespace velkarin {

int avformat_major_version(std::string_view build_information) {
    static const std::regex pattern(R"(avformat:\s*YES\s*\((\d+)\.)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(build_information.begin(), build_information.end(), match, pattern)) {
        // -1 is below 59, so an unknown version gets the older key `stimeout`.
        return -1;
    }
    return std::stoi(match[1].str());
}

std::string ffmpeg_capture_options(std::string_view transport_mode, int avformat_major) {
    const std::string transport = transport_mode == "udp" ? "udp" : "tcp";
    const std::string timeout_key = avformat_major >= 59 ? "timeout" : "stimeout";
    return "rtsp_transport;" + transport + "|" + timeout_key + ";5000000";
}

std::string ffmpeg_capture_options(std::string_view transport_mode) {
    // Parsed once, at the first call.
    static const int major = avformat_major_version(cv::getBuildInformation());
    return ffmpeg_capture_options(transport_mode, major);
}

}  // namespace velkarin
