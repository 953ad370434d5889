// velkarin-wheelgen: renders a synthetic running wheel seen by a fixed camera into an H.264 MP4
// and writes the ground truth (every marker entry into the sensor region) beside it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/common/json_writer.h"
#include "core/common/text_file.h"
#include "tools/progress_line.h"
#include "tools/speed_profile.h"
#include "tools/wheel_scene.h"

namespace {

using velkarin::wheelgen::SceneOptions;
using velkarin::wheelgen::SpeedProfile;
using velkarin::wheelgen::WheelScene;

// The defaults and ranges in this text are written again as literals in run(); change both
// together.
const char* const USAGE = R"(Usage: velkarin-wheelgen --output FILE.mp4 [options]

Renders a running wheel with 1 to 4 markers seen by a fixed camera, encodes it with the
ffmpeg command (libx264, yuv420p) and writes the ground truth beside the video as
FILE.truth.csv: a header line "time_s,marker", then one line per marker entry into the
sensor region, in time order. An entry is the moment a marker's centre comes inside the
sensor square (placed in the middle of the frame as the application places it); a marker
already inside at t = 0 has not entered. The same options and seed give the same frames.

Picture:
  --size WxH            frame size, even numbers (default 640x480)
  --fps F               frames per second (default 30)
  --duration S          length in seconds (default: the profile's length, or 5)
  --center X,Y          wheel centre in pixels (default: below the frame's middle by
                        the marker radius, so markers pass through the sensor region)
  --radius R            wheel radius in pixels (default 240)
  --marker-radius R     distance of the markers' centres from the wheel centre
                        (default: radius - 20)
  --markers N           markers evenly spaced on the wheel, 1 to 4 (default 1)
  --kind K              reflective: bright stickers on a darker wheel (default);
                        tape: black tape on a lighter wheel
  --marker-size LxW     marker length along the rim and width across it (default 50x50)
  --sensor-size S       sensor region side for the ground truth (default 150)
Motion:
  --speed T             constant speed in turns per second, negative backwards (default 1)
  --profile P           speed profile instead of --speed; comma-separated segments:
                          hold:DUR:SPEED      constant speed (turns/s, negative backwards)
                          ramp:DUR:FROM:TO    speed changing linearly
                          stop:DUR            standing still
                          rock:DUR:AMP:PERIOD swinging AMP degrees either way of the angle
                                              it starts at, PERIOD seconds per cycle
                        example: hold:2:0.5,ramp:2:0.5:2,stop:1,hold:1:-1,rock:3:30:1.5
                        after the profile ends the wheel stands still
  --start-angle DEG     marker 0's angle at the start, 0 being centred in the sensor
                        region (default: half the marker spacing before it, -180/N)
  --park                start with marker 0 parked in the sensor region (--start-angle 0)
Camera:
  --noise SIGMA         Gaussian sensor noise in grey levels (default 0)
  --blur F              exposure as a share of the frame interval, 0 to 1; renders the
                        motion blur of the markers (default 0)
  --flicker A           brightness flicker: each frame's gain drawn from [1-A, 1+A]
                        (default 0)
  --seed N              seed of the noise and flicker (default 1)
Output:
  --output FILE         the video (required); the container follows the extension
  --crf N               x264 quality, 0 lossless to 51 (default 18)
  --preset P            x264 speed: ultrafast, superfast, veryfast (default), faster,
                        fast, medium; faster presets encode sooner into larger files
  --help                show this text

When standard error is a terminal, a progress line there shows the frames done, the
percentage and the time left.

Exit status: 0 on success, 2 on a bad option, 1 when encoding fails.
)";

// Marks a mistake on the command line. main() turns it into exit status 2, apart from the status 1
// that run() returns when encoding or writing fails.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double number(const std::string& name, const std::string& text) {
    std::size_t used = 0;
    double v = 0.0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be a finite number. "30fps" stops after 2 of 5 characters, "inf" is
    // parsed but not finite, and text that makes stod() throw arrives here with used at 0, so all
    // three get the same message.
    if (used == 0 || used != text.size() || !std::isfinite(v))
        throw Usage("bad number for " + name + ": " + text);
    return v;
}

std::pair<double, double> pair_of(const std::string& name, const std::string& text, char sep) {
    // Splits at the first separator. In "1x2x3" the second half is "2x3", which number() then
    // rejects.
    const auto at = text.find(sep);
    if (at == std::string::npos)
        throw Usage("expected A" + std::string(1, sep) + "B for " + name);
    return {number(name, text.substr(0, at)), number(name, text.substr(at + 1))};
}

// Wraps the text in single quotes for the shell. Nothing can be escaped inside such quotes, so an
// apostrophe closes them, adds an escaped one and opens them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::filesystem::path truth_path(const std::filesystem::path& video) {
    std::filesystem::path p = video;
    // Only the last extension is replaced: clip.v2.mp4 gives clip.v2.truth.csv.
    p.replace_extension(".truth.csv");
    return p;
}

// Reads all options into a map, checks them and fills the scene options, then pipes the rendered
// frames to ffmpeg and finally writes the ground truth. Everything is checked before ffmpeg
// starts, so a bad option leaves an existing video untouched.
int run(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    bool park = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
        // Handled before the table below because it is the one option there without a value to
        // take.
        if (arg == "--park") {
            park = true;
            continue;
        }
        // A new option needs an entry here as well as the code further down that reads it; a name
        // missing from this table is refused.
        static const char* const known[] = {
            "--size",          "--fps",     "--duration",    "--center",      "--radius",
            "--marker-radius", "--markers", "--kind",        "--marker-size", "--sensor-size",
            "--speed",         "--profile", "--start-angle", "--noise",       "--blur",
            "--flicker",       "--seed",    "--output",      "--crf",         "--preset"};
        bool is_known = false;
        for (const char* k : known)
            is_known = is_known || arg == k;
        if (!is_known)
            throw Usage("unknown option " + arg);
        if (i + 1 >= argc)
            throw Usage(arg + " needs a value");
        // Stored without the leading dashes, the form that has() and num() look up. The next
        // argument is taken whatever it starts with, so "--speed -1" works, and a repeated option
        // keeps its last value.
        opt[arg.substr(2)] = argv[++i];
    }
    const auto has = [&](const char* k) { return opt.count(k) > 0; };
    const auto num = [&](const char* k, double fallback) {
        return has(k) ? number(std::string("--") + k, opt[k]) : fallback;
    };
    if (!has("output"))
        throw Usage("--output is required");

    SceneOptions o;
    if (has("size")) {
        const auto [w, h] = pair_of("--size", opt["size"], 'x');
        o.width = static_cast<int>(w);
        o.height = static_cast<int>(h);
        // The conversion cuts off fractions, so a size such as 640.5 differs from its whole number
        // and is caught here.
        if (o.width != w || o.height != h)
            throw Usage("--size needs whole numbers");
    }
    // yuv420p stores colour at half the width and half the height, so both must be even.
    if (o.width < 2 || o.height < 2 || o.width % 2 || o.height % 2)
        throw Usage("--size needs even width and height of at least 2");
    o.fps = num("fps", 30.0);
    if (!(o.fps > 0.0))
        throw Usage("--fps must be positive");
    o.radius = num("radius", 240.0);
    // Follows the given radius: --radius 300 puts the markers at 280.
    o.marker_radius = num("marker-radius", o.radius - 20.0);
    if (has("center")) {
        const auto [x, y] = pair_of("--center", opt["center"], ',');
        o.center = {x, y};
    } else {
        // Needs marker_radius, so it comes after it. At 640x480 with radius 220 the centre is
        // (320, 460), which carries the markers through the middle of the frame.
        o.center = {o.width / 2.0, o.height / 2.0 + o.marker_radius};
    }
    o.markers = static_cast<int>(num("markers", 1));
    if (o.markers < 1 || o.markers > 4)
        throw Usage("--markers must be 1 to 4");
    const std::string kind = has("kind") ? opt["kind"] : "reflective";
    if (kind != "reflective" && kind != "tape")
        throw Usage("--kind is reflective or tape");
    o.tape = kind == "tape";
    if (has("marker-size")) {
        const auto [l, w] = pair_of("--marker-size", opt["marker-size"], 'x');
        o.marker_length = l;
        o.marker_width = w;
    }
    o.sensor_size = static_cast<int>(num("sensor-size", 150));
    if (o.sensor_size < 1)
        throw Usage("--sensor-size must be at least 1");
    // By default marker 0 starts half a spacing before the region: -180 degrees or -0.5 turns with
    // one marker, -45 degrees or -0.125 turns with four. --park wins over --start-angle.
    o.start_turns = park ? 0.0 : num("start-angle", -180.0 / o.markers) / 360.0;
    o.noise = num("noise", 0.0);
    o.blur = num("blur", 0.0);
    o.flicker = num("flicker", 0.0);
    // A flicker below 1 keeps each frame's gain above zero.
    if (o.noise < 0.0 || o.blur < 0.0 || o.blur > 1.0 || o.flicker < 0.0 || o.flicker >= 1.0)
        throw Usage("--noise >= 0, --blur 0 to 1, --flicker 0 to below 1");
    const double seed = num("seed", 1.0);
    if (seed < 0.0)
        throw Usage("--seed must not be negative");
    o.seed = static_cast<std::uint64_t>(seed);

    std::optional<SpeedProfile> profile;
    if (has("profile")) {
        // The parser reports errors as std::invalid_argument; they are passed on as Usage so that
        // main() prints them like other option errors.
        try {
            profile = SpeedProfile::parse(opt["profile"]);
        } catch (const std::invalid_argument& e) {
            throw Usage(e.what());
        }
    }
    // A given duration wins over the profile's own length: a longer profile is cut off, and after
    // a shorter one the wheel stands still.
    const double duration = num("duration", profile ? profile->duration() : 5.0);
    if (!(duration > 0.0))
        throw Usage("--duration must be positive");
    // The constant profile needs the final duration, so it is built only now. With a profile
    // given, --speed is not read.
    if (!profile)
        profile = SpeedProfile::constant(num("speed", 1.0), duration);
    const int crf = static_cast<int>(num("crf", 18));
    if (crf < 0 || crf > 51)
        throw Usage("--crf must be 0 to 51");
    const std::string preset = has("preset") ? opt["preset"] : "veryfast";
    static const char* const presets[] = {"ultrafast", "superfast", "veryfast",
                                          "faster",    "fast",      "medium"};
    // The preset goes into the shell command without quotes, so it must be one of these words.
    if (std::find(std::begin(presets), std::end(presets), preset) == std::end(presets))
        throw Usage("--preset is one of ultrafast, superfast, veryfast, faster, fast, medium");

    const std::filesystem::path output = opt["output"];
    // A part of a frame counts as a whole one: 2.51 s at 30 fps is 75.3, so 76 frames. The small
    // subtraction keeps a rounding error, such as 150.0000000000001, from adding a frame.
    const int frames = static_cast<int>(std::ceil(duration * o.fps - 1e-9));
    WheelScene scene(o, *profile);

    std::ostringstream cmd;
    // Raw video carries no header, so size, rate and pixel format must be given and must match the
    // bytes written below; bgr24 is OpenCV's channel order. With -y an existing output file is
    // overwritten, and +faststart moves the index to the front of the file.
    cmd << "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr24 -s " << o.width << 'x'
        << o.height << " -r " << velkarin::format_json_double(o.fps)
        << " -i - -an -c:v libx264 -preset " << preset << " -crf " << crf
        << " -pix_fmt yuv420p -movflags +faststart " << shell_quoted(velkarin::path_text(output));
    FILE* pipe = popen(cmd.str().c_str(), "w");
    if (pipe == nullptr) {
        std::cerr << "velkarin-wheelgen: cannot start ffmpeg\n";
        return 1;
    }
    velkarin::tools::ProgressLine progress("velkarin-wheelgen", frames);
    bool written = true;
    for (int i = 0; i < frames && written; ++i) {
        const cv::Mat frame = scene.render(i);
        // Writes the frame as one block, 921600 bytes at 640x480. This needs rows without gaps,
        // which holds because render() returns a cloned matrix. A short write returns 0 and ends
        // the loop.
        written = std::fwrite(frame.data, frame.total() * frame.elemSize(), 1, pipe) == 1;
        progress.update(i + 1);
    }
    // Closing the pipe tells ffmpeg that the stream has ended, and pclose() then waits for it and
    // returns its status. Only after this is the outcome of the encoding known.
    const bool encoded = pclose(pipe) == 0;
    progress.finish();
    if (!encoded || !written) {
        std::cerr << "velkarin-wheelgen: ffmpeg failed to encode " << output << '\n';
        return 1;
    }

    // Written only after a successful encoding, so a failed one creates no new ground truth.
    std::ofstream truth(truth_path(output), std::ios::binary);
    truth << "time_s,marker\n";
    // Uses the time the frames really span, not the requested duration: 76 frames at 30 fps cover
    // 2.533 s even if 2.51 s was asked for.
    for (const WheelScene::Entry& e : scene.entries(frames / o.fps))
        truth << velkarin::format_json_double(e.time_s) << ',' << e.marker << '\n';
    // The flush brings out write errors still hidden by the buffer. A file that could not be
    // opened also ends here, since the stream stays in its failed state.
    if (!truth.flush()) {
        std::cerr << "velkarin-wheelgen: cannot write " << truth_path(output) << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Usage& e) {
        std::cerr << "velkarin-wheelgen: " << e.what() << " (see --help)\n";
        return 2;
    }
}
