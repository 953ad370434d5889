// velkarin-replay: counts the marker entries of a recorded wheel video with the application's
// detection and counting. Frame i is taken at i / fps seconds; the measurement starts at the
// first frame. Prints one CSV line per counted entry and a summary line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <string_view>

#include "core/common/json_writer.h"
#include "core/common/system_error_text.h"
#include "core/detection/marker_detector.h"
#include "core/detection/rotation_counter.h"
#include "core/settings/settings_map.h"
#include "core/settings/settings_values.h"
#include "tools/progress_line.h"
#include "core/wheel/wheel_settings.h"

namespace {

constexpr int EXIT_BAD_INPUT = 2;

const char* const USAGE =
    "Usage: velkarin-replay [--config config.json] VIDEO\n"
    "\n"
    "Counts the marker entries of a recorded wheel video with the detection and counting of\n"
    "the Velkarin application. Frame i of VIDEO is taken at i / fps seconds, and the\n"
    "measurement starts at the first frame, so the wait for a clear sensor region and the\n"
    "2-second warm-up apply as in a live measurement.\n"
    "\n"
    "  --config FILE  settings file to use (as written by the application); without it the\n"
    "                 built-in defaults apply. The camera password is never read.\n"
    "  --help         show this text\n"
    "\n"
    "Output: one line per counted entry, time_s,sensor_count,rotations,distance_m, then\n"
    "  sensor_count=N rotations=R distance_m=D frames=F\n"
    "When standard error is a terminal, a progress line there shows the frames done, the\n"
    "percentage and the time left.\n"
    "Exit status: 0 on success, 2 on any failure (a video or settings file that cannot be\n"
    "read, among others), with one message on standard error.\n";

int fail(const std::string& message) {
    std::cerr << "velkarin-replay: " << message << '\n';
    return EXIT_BAD_INPUT;
}

std::string number(double x) {
    return velkarin::format_json_double(x);
}

int replay(int argc, char** argv) {
    std::string config_path;
    std::string video_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--config") {
            if (i + 1 >= argc)
                return fail("--config needs a file name");
            config_path = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("unknown option " + std::string(arg) + " (see --help)");
        } else if (video_path.empty()) {
            video_path = arg;
        } else {
            return fail("only one video can be replayed (see --help)");
        }
    }
    if (video_path.empty())
        return fail("no video given (see --help)");

    velkarin::SettingsMap settings = velkarin::default_settings();
    if (!config_path.empty()) {
        const velkarin::SettingsFile file = velkarin::read_settings_file(config_path);
        if (file.status == velkarin::SettingsFile::Status::Missing)
            return fail("settings file not found: " + config_path);
        if (file.status == velkarin::SettingsFile::Status::Failed)
            return fail("cannot read settings file " + config_path + ": " + file.error);
        settings = file.settings;
    }
    const velkarin::FrameSettings frame_settings =
        velkarin::frame_settings_from(velkarin::settings_values(settings));

    std::error_code ec;
    if (!std::filesystem::is_regular_file(video_path, ec))
        return fail("video not found: " + video_path);
    // Keep OpenCV's and FFmpeg's own messages off standard error (a debugging user's own
    // setting stands): a failure is reported by the one line of fail().
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (std::getenv("OPENCV_FFMPEG_LOGLEVEL") == nullptr) {
#ifdef _WIN32
        _putenv_s("OPENCV_FFMPEG_LOGLEVEL", "-8");
#else
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
#endif
    }
    cv::VideoCapture capture(video_path, cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return fail("cannot open video " + video_path);
    const double fps = capture.get(cv::CAP_PROP_FPS);
    if (!(fps > 0.0))
        return fail("video has no frame rate: " + video_path);

    // Times run from 0 at the first frame. The counter's "0 means not set" marks stay sound:
    // the stuck timer starts one frame after an entry at the earliest, and no entry counts
    // during the warm-up.
    velkarin::RotationCounter counter;
    counter.start_measurement(0.0);
    std::string lines;
    cv::Mat frame;
    long frames = 0;
    velkarin::tools::ProgressLine progress(
        "velkarin-replay", static_cast<long>(capture.get(cv::CAP_PROP_FRAME_COUNT)));
    while (capture.read(frame) && !frame.empty()) {
        const double t = static_cast<double>(frames) / fps;
        ++frames;
        progress.update(frames);
        const velkarin::DetectionResult detection = velkarin::detect_marker(frame, frame_settings);
        const int before = counter.fields().sensor_count;
        counter.step(detection.sighting(), frame_settings, t);
        const velkarin::CountingFields& f = counter.fields();
        if (f.sensor_count != before)
            lines += number(t) + ',' + std::to_string(f.sensor_count) + ',' +
                     number(f.total_rotations) + ',' + number(f.total_distance_m) + '\n';
    }
    progress.finish();
    if (frames == 0)
        return fail("no frame could be decoded from " + video_path);

    const velkarin::CountingFields& f = counter.fields();
    std::cout << lines << "sensor_count=" << f.sensor_count
              << " rotations=" << number(f.total_rotations)
              << " distance_m=" << number(f.total_distance_m) << " frames=" << frames << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever goes wrong ends as one message and the status of bad input, never as an abort.
    try {
        return replay(argc, argv);
    } catch (const std::exception& e) {
        return fail(velkarin::exception_text(e));
    } catch (...) {
        return fail("unknown error");
    }
}
