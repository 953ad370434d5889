// The replay tool against the wheel-video generator's ground truth. Videos are made in a
// temporary folder of this process; both tools run as programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/progress_line.h"

namespace {

namespace fs = std::filesystem;

// Must match the "--fps 30" in generate(): it turns frame counts into seconds, so two frames are 2
// / 30 = 0.067 s in matched_counts().
constexpr double FPS = 30.0;
// Entries earlier than this are left out of the expected ones. The profiles that begin with
// "stop:2.2" keep the wheel still until just after it.
constexpr double WARMUP_S = 2.0;

// Owns one folder with a unique name and deletes it with all its contents at the end of its life.
// Pass it by reference: a copy would hold the same path and delete the folder too.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velkarin_replay_XXXXXX").string();
        // mkdtemp creates the folder and writes its final name over the six X's in place, so it
        // needs the string's own buffer; afterwards `pattern` holds the real path.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps remove_all from throwing out of the destructor; a folder
        // that cannot be removed is left behind silently.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads in binary mode, so that two videos can be compared byte for byte. A file that cannot be
// opened reads as an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A status of -1 means that the program never ran or did not exit normally, for example because a
// signal ended it; it cannot be mistaken for an exit code, which is 0 to 255.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command with its output and errors caught in files.
ProcessResult run(const fs::path& dir, const std::string& command) {
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    // The redirections are appended to the command text, so paths inside `command` must already be
    // quoted. Both files are overwritten by the next run in the same folder, which is why their
    // contents are copied into the result below.
    const int raw =
        std::system((command + " > '" + out.string() + "' 2> '" + err.string() + "'").c_str());
    ProcessResult r;
    // std::system returns a wait status, not the exit code itself; WEXITSTATUS has a meaning only
    // when WIFEXITED holds.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_all(out);
    r.err = read_all(err);
    return r;
}

// Runs a shell command with its standard error on a pseudo-terminal, as in a terminal window,
// and its output in a file; returns what the terminal showed as `err`.
ProcessResult run_on_terminal(const fs::path& dir, const std::string& command) {
    ProcessResult r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The other end of the pseudo-terminal can be opened only after grantpt and unlockpt have
    // succeeded on the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    // Opened before the fork, so that the terminal stays open until the command ends.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    const fs::path out = dir / "stdout.txt";
    const pid_t pid = fork();
    // The child puts the terminal on descriptor 2 and the file on descriptor 1, then becomes the
    // shell. If exec fails, _exit leaves at once, without running the exit handlers or flushing
    // the buffered output copied from the test process; 127 is the shell's own code for a command
    // not found.
    if (pid == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(terminal, 2);
        dup2(out_fd, 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its copy: while any descriptor of this end is open, the read loop
    // below would block instead of ending after the command.
    close(terminal);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            r.err.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the command and its children have closed the terminal
    }
    close(master);
    int raw = 0;
    // Waiting comes after the reading on purpose. A command that fills the terminal's buffer
    // blocks until someone reads it, so waiting first could hang both processes.
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_all(out);
    return r;
}

// Runs a shell command with its standard error into a pipe; returns what came through it.
ProcessResult run_with_piped_errors(const std::string& command) {
    ProcessResult r;
    // The order of the redirections matters: "2>&1" first points the errors at the pipe, then
    // ">/dev/null" discards the normal output. The other way round, both would be discarded and
    // the caller would see an empty `err` whatever the tool wrote.
    FILE* pipe = popen(("exec 3>&1; " + command + " 2>&1 >/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed";
        return r;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        r.err.append(buffer, n);
    // pclose waits for the shell and returns a wait status, decoded in the same way as in run().
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Single quotes keep the shell from splitting or expanding the path. The path itself must not
// contain a single quote, which would end the quoting early.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Line breaks are dropped and a final one adds no empty line: "a\nb\n" and "a\nb" both give two
// lines. Empty text gives an empty list, so check for that before using front() or back().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What one run of the replay tool printed. The numbers stay -1 when the summary line does not hold
// them, so a missing field cannot pass for a count of 0.
struct Replay {
    std::vector<double> count_times;
    int sensor_count = -1;
    int frames = -1;
    std::string summary;
};

// Writes the settings to config.json in `dir`, replacing those of an earlier call, runs the tool
// and splits its output: the last line is the summary and each line before it is one count,
// starting with its time in seconds.
Replay replay(const fs::path& dir, const fs::path& video, const std::string& config_json) {
    const fs::path config = dir / "config.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(config) << config_json;
    const ProcessResult r =
        run(dir, std::string(REPLAY_EXE) + " --config " + quoted(config) + " " + quoted(video));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Replay result;
    const std::vector<std::string> lines = lines_of(r.out);
    // With no output the -1 defaults go back to the caller. In the accuracy test the end-of-video
    // limit then becomes (-1 - 1) / 30 - 0.15, about -0.22 s, so the run fails there instead of
    // passing unnoticed.
    if (lines.empty())
        return result;
    // Only the text before the first comma is converted; stod throws on text that is not a number,
    // which fails the test.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        result.count_times.push_back(std::stod(lines[i].substr(0, lines[i].find(','))));
    result.summary = lines.back();
    // Matches only when the summary begins with "sensor_count="; otherwise the field keeps its -1.
    std::sscanf(result.summary.c_str(), "sensor_count=%d", &result.sensor_count);
    const auto at = result.summary.find("frames=");
    // The 7 skipped characters are the length of "frames=".
    if (at != std::string::npos)
        result.frames = std::stoi(result.summary.substr(at + 7));
    return result;
}

// Reads the list the generator leaves beside its video: for "slow.mp4" that is "slow.truth.csv".
// The first line must be the expected header and is skipped; the first field of each later line is
// an entry time in seconds.
std::vector<double> truth_times(const fs::path& video) {
    fs::path truth = video;
    truth.replace_extension(".truth.csv");
    const std::vector<std::string> lines = lines_of(read_all(truth));
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "time_s,marker");
    std::vector<double> times;
    for (std::size_t i = 1; i < lines.size(); ++i)
        times.push_back(std::stod(lines[i].substr(0, lines[i].find(','))));
    return times;
}

// Makes a video with a fixed size and frame rate; `args` adds the rest. A failure is reported with
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value, so the
// path comes back even then.
fs::path generate(const fs::path& dir, const std::string& name, const std::string& args) {
    const fs::path video = dir / (name + ".mp4");
    const ProcessResult r = run(dir, std::string(WHEELGEN_EXE) + " --output " + quoted(video) +
                                         " --size 320x240 --fps 30 " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return video;
}

// Pairs each count with the ground-truth entry it answers: in time order, a count belongs to
// an entry when it comes at most two frames before the marker's centre crosses into the
// region (detection sees most of a marker already) and at most 0.25 s after it.
int matched_counts(const std::vector<double>& counts, const std::vector<double>& entries) {
    // `e` only moves forward, so an entry is matched at most once. Both lists must be in rising
    // time order.
    std::size_t e = 0;
    int matched = 0;
    for (const double c : counts) {
        // Passes over entries whose window has closed. An entry at 3.0 s accepts counts from 2.933
        // to 3.25 s; a count at 3.30 s moves on to the next entry. A count that comes before the
        // window stays unmatched and uses up no entry, so the second count of one passage does not
        // disturb the pairing.
        while (e < entries.size() && entries[e] + 0.25 < c)
            ++e;
        if (e < entries.size() && c >= entries[e] - 2.0 / FPS) {
            ++matched;
            ++e;
        }
    }
    return matched;
}

// Exact demands as many counts as entries. Doubled demands more than that, but at most two for
// each entry.
enum class Rules { Exact, Doubled };

// `name` serves as the video's file name and as the gtest case name, so it must be unique and made
// of letters and digits. `limit` appears in the trace of a failing case.
struct AccuracyCase {
    const char* name;
    const char* wheelgen;  // options beyond size and fps
    const char* config;    // settings file
    Rules rules;
    const char* limit;  // what the counting rules do with such a video
};

class Accuracy : public ::testing::TestWithParam<AccuracyCase> {
protected:
    // gtest calls this once before the first case and TearDownTestSuite once after the last, so
    // the cases share one folder. Deleting the object there, rather than leaving it to the end of
    // the program, removes the videos as soon as the suite is done.
    static void SetUpTestSuite() { dir_ = new TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* Accuracy::dir_ = nullptr;

// Generates the video, takes its true entries after the warm-up as the expected ones, replays it
// and compares. The guards on entry times keep out cases whose result would hang on a frame or two
// at either edge, so a failure points at the counting and not at the choice of video.
TEST_P(Accuracy, CountsTheEntriesTheRulesCount) {
    const AccuracyCase c = GetParam();
    SCOPED_TRACE(c.limit);
    const fs::path video = generate(dir_->path(), c.name, c.wheelgen);
    std::vector<double> entries;
    for (const double t : truth_times(video)) {
        // Entries close to the end of the warm-up could fall either way; no case has one.
        ASSERT_FALSE(std::abs(t - WARMUP_S) < 0.15) << "entry at " << t;
        if (t >= WARMUP_S)
            entries.push_back(t);
    }
    ASSERT_FALSE(entries.empty());
    const Replay r = replay(dir_->path(), video, c.config);
    // Nor close to the end, where the last frames could not show it.
    ASSERT_LT(entries.back(), (r.frames - 1) / FPS - 0.15);
    // The total in the summary must agree with the number of count lines before either is compared
    // with the truth.
    ASSERT_EQ(r.sensor_count, static_cast<int>(r.count_times.size())) << r.summary;
    // Each expected entry needs a count of its own within its time window. Surplus counts do not
    // show here; the comparison of totals below catches them.
    EXPECT_EQ(matched_counts(r.count_times, entries), static_cast<int>(entries.size()));
    if (c.rules == Rules::Exact) {
        EXPECT_EQ(r.sensor_count, static_cast<int>(entries.size()));
    } else {
        // The lower bound is strict, so the case also fails if the double counting disappears:
        // with 6 entries, 7 to 12 counts pass and 6 do not.
        EXPECT_GT(r.sensor_count, static_cast<int>(entries.size()));
        EXPECT_LE(r.sensor_count, 2 * static_cast<int>(entries.size()));
    }
}

// Markers run 220 pixels from the wheel centre through a 150-pixel sensor region at 30 fps.
// A passage shows on at least two frames up to about 77 pixels of travel per frame
// (1.67 turns per second); "stop:2.2" keeps the wheel still through the warm-up, and each
// video ends with the wheel standing still.
const AccuracyCase ACCURACY_CASES[] = {
    AccuracyCase{"crawl", "--profile stop:2.2,hold:3:0.05,stop:0.3 --start-angle -30",
                 R"({"marker_count": 1})", Rules::Exact, "3.8 px per frame"},
    AccuracyCase{"slow", "--profile stop:2.2,hold:4:0.5,stop:0.3 --start-angle -60",
                 R"({"marker_count": 1})", Rules::Exact, "23 px per frame"},
    AccuracyCase{"fastestTwoFrames", "--profile stop:2.2,hold:3.2:1.6,stop:0.3 --start-angle -60",
                 R"({"marker_count": 1})", Rules::Exact, "73.7 px per frame"},
    AccuracyCase{"twoTapeMarkers",
                 "--markers 2 --kind tape --profile stop:2.2,hold:3:1,stop:0.3 --start-angle -60",
                 R"({"marker_count": 2, "detect_mode": "black_tape", "threshold": 80})",
                 Rules::Exact, "black tape"},
    AccuracyCase{"threeMarkers",
                 "--markers 3 --profile stop:2.2,hold:3:1.2,stop:0.3 --start-angle -40",
                 R"({"marker_count": 3})", Rules::Exact, "three stickers"},
    AccuracyCase{"fourTapeMarkers",
                 "--markers 4 --kind tape --profile stop:2.2,hold:3:0.8,stop:0.3 --start-angle -30",
                 R"({"marker_count": 4, "detect_mode": "black_tape", "threshold": 80})",
                 Rules::Exact, "four tape strips"},
    AccuracyCase{
        "rampAndReverse",
        "--profile stop:2.2,ramp:2:0.2:1.2,stop:0.3,hold:1.5:-0.8,stop:0.3 --start-angle -60",
        R"({"marker_count": 1})", Rules::Exact, "entries from both sides count"},
    AccuracyCase{"parkedDuringWarmup", "--markers 2 --park --profile hold:4:0.4,stop:0.3",
                 R"({"marker_count": 2})", Rules::Exact,
                 "the parked marker waits for a clear region; the other marker's entry at "
                 "1.1 s falls in the warm-up and is not counted"},
    AccuracyCase{"rocking", "--park --profile stop:2.2,rock:3.6:45:1.2,stop:0.3",
                 R"({"marker_count": 1})", Rules::Exact,
                 "rocking 45 degrees either way takes the marker out on both sides"},
    AccuracyCase{"noiseFlickerBlur",
                 "--markers 2 --profile stop:2.2,hold:3:1,stop:0.3 --start-angle -60 --noise 6 "
                 "--flicker 0.15 --blur 0.5 --seed 7",
                 R"({"marker_count": 2})", Rules::Exact, "noise, flicker and motion blur"},
    AccuracyCase{"jumpDoubleCount", "--profile stop:2.2,hold:4:2,stop:0.3 --start-angle -60",
                 R"({"marker_count": 1, "min_interval_ms": 30})", Rules::Doubled,
                 "limit of the rules: 92 px per frame is more than half the sensor size, "
                 "and a 30 ms cool-down is shorter than a frame: the jump rule counts a "
                 "passage seen on two frames twice"},
    AccuracyCase{"threeTurnsLongMarker",
                 "--marker-size 110x50 --profile stop:2.2,hold:3:3,stop:0.3 --start-angle -60",
                 R"({"marker_count": 1, "min_interval_ms": 30})", Rules::Doubled,
                 "limit of the rules: at 3 turns a second (138 px per frame) a 110-pixel marker "
                 "still shows on two frames, and the jump rule counts it twice"},
    AccuracyCase{"jumpCooledDown", "--profile stop:2.2,hold:4:2,stop:0.3 --start-angle -60",
                 R"({"marker_count": 1, "min_interval_ms": 34})", Rules::Exact,
                 "a cool-down longer than a frame interval (33.3 ms) stops the double "
                 "count"}};

// The last argument names each case after its `name` field instead of its index.
INSTANTIATE_TEST_SUITE_P(Videos, Accuracy, ::testing::ValuesIn(ACCURACY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike in Accuracy, the folder belongs to the fixture object, which gtest builds anew for each
// test, so names such as config.json cannot clash between tests.
class Tools : public ::testing::Test {
protected:
    TempDir dir;
};

// The profile lasts 2.2 + 2 = 4.2 s, which at 30 fps makes the 126 frames expected in the summary;
// the two turns bring the single marker in twice.
TEST_F(Tools, ReplayReportsItsCountsInShortestForm) {
    const fs::path video =
        generate(dir.path(), "one", "--profile stop:2.2,hold:2:1 --start-angle -60");
    const fs::path config = dir.path() / "config.json";
    std::ofstream(config) << R"({"marker_count": 3, "wheel_diameter_cm": 30.0})";
    const ProcessResult r = run(
        dir.path(), std::string(REPLAY_EXE) + " --config " + quoted(config) + " " + quoted(video));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // One count of three markers is 1/3 of a rotation, and 1/3 x pi x 0.30 m = 0.314 m. The
    // numbers are compared as text down to the last digit, so a change in formatting or in the
    // order of the floating-point steps fails here. The time before the first comma is left out.
    EXPECT_EQ(lines[0].substr(lines[0].find(',')), ",1,0.3333333333333333,0.31415926535897926");
    EXPECT_EQ(lines[1].substr(lines[1].find(',')), ",2,0.6666666666666666,0.6283185307179585");
    EXPECT_EQ(lines[2],
              "sensor_count=2 rotations=0.6666666666666666 distance_m=0.6283185307179585 "
              "frames=126");
    // Without a settings file the defaults apply: two markers, 40 cm.
    const ProcessResult defaults = run(dir.path(), std::string(REPLAY_EXE) + " " + quoted(video));
    // The same two counts now make 2 / 2 = 1 rotation, and pi x 0.40 m = 1.257 m.
    EXPECT_EQ(lines_of(defaults.out).back(),
              "sensor_count=2 rotations=1.0 distance_m=1.2566370614359172 frames=126");
    // Values the program cannot use read as the defaults; whole-number decimals as integers.
    std::ofstream(config) << R"({"sensor_size_px": 0, "min_blob_area": -1, "marker_count": 2.0})";
    const ProcessResult unusable = run(
        dir.path(), std::string(REPLAY_EXE) + " --config " + quoted(config) + " " + quoted(video));
    EXPECT_EQ(unusable.status, 0) << unusable.err;
    // The whole output is compared, count times included, so the unusable values may alter neither
    // the detection nor the counting.
    EXPECT_EQ(unusable.out, defaults.out);
}

TEST_F(Tools, ReplayRejectsBadInputs) {
    const fs::path text_file = dir.path() / "not_a_video.mp4";
    std::ofstream(text_file) << "hello";
    const fs::path bad_config = dir.path() / "bad.json";
    // The JSON stops after the colon: the file exists and opens but cannot be parsed, unlike the
    // missing.json case.
    std::ofstream(bad_config) << "{\"marker_count\": ";
    // A valid video, so that the commands using it can be refused only for their settings file,
    // their options or the second video.
    const fs::path video = generate(dir.path(), "short", "--duration 0.5");
    const std::string exe = REPLAY_EXE;
    const std::vector<std::string> commands = {
        exe,
        exe + " " + quoted(dir.path() / "missing.mp4"),
        exe + " " + quoted(text_file),
        exe + " " + quoted(dir.path()),
        exe + " --config " + quoted(dir.path() / "missing.json") + " " + quoted(video),
        exe + " --config " + quoted(bad_config) + " " + quoted(video),
        exe + " --config",
        exe + " --frobnicate " + quoted(video),
        exe + " " + quoted(video) + " " + quoted(video),
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const ProcessResult r = run(dir.path(), command);
        // The contract for refused input is exit code 2, nothing on standard output and exactly
        // one line of error text that starts with the tool's name.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        // rfind with position 0 looks only at the start of the text, so a result of 0 means
        // "starts with".
        EXPECT_EQ(r.err.rfind("velkarin-replay: ", 0), 0u) << r.err;
    }
}

TEST_F(Tools, GeneratorIsDeterministicForASeed) {
    // Noise and flicker are switched on so that the seed has something to influence; without such
    // effects seeds 3 and 4 could give the same picture.
    const std::string args =
        "--markers 2 --speed 1.5 --duration 1 --noise 5 --flicker 0.1 --blur 0.5";
    const fs::path a = generate(dir.path(), "a", args + " --seed 3");
    const fs::path b = generate(dir.path(), "b", args + " --seed 3");
    const fs::path c = generate(dir.path(), "c", args + " --seed 4");
    // The files are compared byte for byte although their names differ, so neither the output name
    // nor the time of creation may find its way into the video.
    EXPECT_EQ(read_all(a), read_all(b));
    EXPECT_NE(read_all(a), read_all(c));
    EXPECT_EQ(truth_times(a), truth_times(b));
}

// Progress on a terminal: the line is drawn at the first frame, redrawn in place ("\r") and ends
// at 100 % with a line break; in a pipe or a file nothing extra appears.
TEST_F(Tools, ProgressLinesOnATerminalOnly) {
    const fs::path video = dir.path() / "progress.mp4";
    // No frame rate is given here, so the expected 90 frames for 3 s also rest on the generator's
    // default of 30 fps.
    const std::string generate_command =
        std::string(WHEELGEN_EXE) + " --output " + quoted(video) + " --size 320x240 --duration 3";
    const ProcessResult generated = run_on_terminal(dir.path(), generate_command);
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(generated.err.rfind("\rvelkarin-wheelgen: ", 0), 0u) << generated.err;
    EXPECT_NE(generated.err.find("\rvelkarin-wheelgen: 90/90 frames (100 %) in "),
              std::string::npos)
        << generated.err;
    // The terminal turns a written "\n" into "\r\n" by default, so this pair is the closing line
    // break and not a further redraw.
    EXPECT_EQ(generated.err.substr(generated.err.size() - 2), "\r\n") << generated.err;

    const std::string replay_command = std::string(REPLAY_EXE) + " " + quoted(video);
    const ProcessResult replayed = run_on_terminal(dir.path(), replay_command);
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.err.rfind("\rvelkarin-replay: ", 0), 0u) << replayed.err;
    EXPECT_NE(replayed.err.find("\rvelkarin-replay: 90/90 frames (100 %) in "), std::string::npos)
        << replayed.err;
    EXPECT_EQ(replayed.err.substr(replayed.err.size() - 2), "\r\n") << replayed.err;
    const std::string summary = lines_of(replayed.out).back();
    // The text from the last space onwards is the final field of the summary; the progress line
    // must not have changed the normal output.
    EXPECT_EQ(summary.substr(summary.rfind(' ')), " frames=90") << replayed.out;

    // The generator comes first and writes the video again, which the replay command then reads.
    // Each command runs with its errors in a pipe and in a file, since neither is a terminal.
    for (const std::string& command : {generate_command, replay_command}) {
        SCOPED_TRACE(command);
        const ProcessResult piped = run_with_piped_errors(command);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        const ProcessResult filed = run(dir.path(), command);
        EXPECT_EQ(filed.status, 0);
        EXPECT_EQ(filed.err, "");
    }
}

// The elapsed time is passed in as an argument, so the wording and the estimate are checked
// without a clock or a real run.
TEST(ProgressText, FramesShareAndTimeLeft) {
    struct Case {
        long done;
        long total;
        double elapsed_s;
        const char* text;
    };
    // The time left is the remaining frames at the average speed so far: 300 frames in 2 s leave
    // 600 at 150 per second, 4 s; 10 in 1 s leave 890 at 10 per second, 89 s. Percentages are cut,
    // not rounded, so 899 of 900 (99.9 %) shows 99 and 100 appears only when all is done.
    const Case cases[] = {
        {0, 900, 0.0, "t: 0/900 frames (0 %)"},
        {300, 900, 0.4, "t: 300/900 frames (33 %)"},  // too early to estimate
        {5, 900, 2.0, "t: 5/900 frames (0 %)"},       // too little done to estimate
        {300, 900, 2.0, "t: 300/900 frames (33 %), 4 s left"},
        {10, 900, 1.0, "t: 10/900 frames (1 %), 1 min 29 s left"},
        {899, 900, 30.0, "t: 899/900 frames (99 %), 0 s left"},
        {900, 900, 61.4, "t: 900/900 frames (100 %) in 1 min 1 s"},
        {42, 0, 3.0, "t: 42 frames"},      // total unknown
        {42, -1, 3.0, "t: 42 frames"},     // total unknown
        {950, 900, 3.0, "t: 950 frames"},  // total proved wrong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(velkarin::tools::progress_text("t", c.done, c.total, c.elapsed_s), c.text);
    }
}

TEST_F(Tools, GeneratorRejectsBadOptions) {
    // Each entry spoils one thing: an odd width, too many markers, an unknown kind, a profile step
    // with a number missing, an unknown step, and a rate that is zero or not finite. "inf" matters
    // because number parsers commonly accept it.
    for (const std::string args :
         {"--size 321x240", "--markers 5", "--kind paint", "--profile hold:1", "--profile spin:1:1",
          "--fps 0", "--fps inf"}) {
        SCOPED_TRACE(args);
        const ProcessResult r = run(dir.path(), std::string(WHEELGEN_EXE) + " --output " +
                                                    quoted(dir.path() / "x.mp4") + " " + args);
        // The same exit code as the replay tool gives for refused input; here the message only has
        // to exist, and its wording is left free.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err, "");
    }
}

}  // namespace
