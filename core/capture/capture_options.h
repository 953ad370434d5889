#pragma once

#include <string>
#include <string_view>

namespace velkarin {

// The major version of libavformat named in an OpenCV build report (cv::getBuildInformation()),
// as in "avformat:  YES (59.27.100)"; -1 when the report names none.
int avformat_major_version(std::string_view build_information);

// The value for OPENCV_FFMPEG_CAPTURE_OPTIONS: the RTSP transport ("udp" exactly selects UDP,
// anything else TCP) and a 5 s socket timeout. FFmpeg 5 (avformat 59) dropped `stimeout` and
// calls the socket timeout `timeout`; older FFmpeg reads `timeout` as "listen", so it keeps
// `stimeout`. An unknown version (-1) counts as old.
std::string ffmpeg_capture_options(std::string_view transport_mode, int avformat_major);

// The same for the FFmpeg behind this process's OpenCV.
std::string ffmpeg_capture_options(std::string_view transport_mode);

}  // namespace velkarin
