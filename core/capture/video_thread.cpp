#include "core/capture/video_thread.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/capture/capture_options.h"
#include "core/capture/ffmpeg_reader.h"
#include "core/capture/frame_rate_window.h"
#include "core/capture/frame_reader.h"
#include "core/capture/frame_timeline.h"
#include "core/capture/opencv_capture.h"
#include "core/common/console.h"
#include "core/common/system_error_text.h"

namespace velkarin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* OPTIONS_VARIABLE = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
constexpr const char* TIMEOUT_TEXT =
    "接続タイムアウト\nIPアドレスやパスワードが正しいか確認してください。";
constexpr const char* SIGNAL_LOST_TEXT = "映像信号が途絶えました";
constexpr const char* ERROR_PREFIX = "エラー発生: ";
constexpr const char* FALLBACK_TEXT = "FFmpegで直接開けないため、OpenCVで開きます";
constexpr int MAX_DEVICE_INDEX = 99;

std::atomic<int> live_threads{0};

// Held while the capture options are written and a source is opened with them, so that no
// open on another worker thread reads the environment while it changes.
std::mutex& open_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_capture_options(const std::string& value) {
#ifdef _WIN32
    _putenv_s(OPTIONS_VARIABLE, value.c_str());
#else
    setenv(OPTIONS_VARIABLE, value.c_str(), 1);
#endif
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds_of(Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double now_s() {
    return seconds_of(Clock::now());
}

int device_index(const DeviceNumber& device) {
    int index = 0;
    const char* first = device.digits.data();
    const char* last = first + device.digits.size();
    const auto [end, error] = std::from_chars(first, last, index);
    // OpenCV reads the hundreds of an index as a backend (200 is device 0 of V4L2).
    if (error == std::errc::result_out_of_range || index > MAX_DEVICE_INDEX) {
        throw std::out_of_range("デバイス番号が大きすぎます: " + device.digits);
    }
    if (error != std::errc() || end != last || device.digits.empty()) {
        throw std::invalid_argument("デバイス番号が正しくありません: " + device.digits);
    }
    return index;
}

// A local video file, read at its own frame rate; network streams and devices are not paced.
bool is_local_file(const CaptureSource& source) {
    const auto* text = std::get_if<std::string>(&source);
    if (text == nullptr || text->empty() || text->find("://") != std::string::npos)
        return false;
    std::error_code error;
    const std::u8string utf8(text->begin(), text->end());
    return std::filesystem::is_regular_file(std::filesystem::path(utf8), error);
}

}  // namespace

struct VideoThread::State {
    State(CaptureSource source, std::string transport, Decoding how)
        : target_source(std::move(source)), transport_mode(std::move(transport)), decoding(how) {}

    const CaptureSource target_source;
    const std::string transport_mode;
    const Decoding decoding;

    // Held by the worker thread around every call on `reader`; `stop` only tries to take it.
    std::mutex source_mutex;
    std::unique_ptr<FrameReader> reader;  // guarded by source_mutex
    std::atomic<int> releases{0};

    std::atomic<bool> running{false};

    // set_frame_needs: written by the owner, read by the worker before each frame.
    std::mutex needs_mutex;
    FrameNeeds needs;  // guarded by needs_mutex

    // The frame lock: guards the queue, the newest id, the rate and `connect_error`.
    mutable std::mutex lock;
    FrameQueue queue{QUEUE_FRAMES, QUEUE_BYTES};
    std::condition_variable queue_room;  // signalled when frames are taken or `running` clears
    long long frame_id = 0;
    double current_fps = 0.0;
    std::string connect_error;

    // The owner's wake, called under its own lock so that `stop` can take it away for good.
    std::mutex wake_mutex;
    std::function<void()> wake;  // guarded by wake_mutex

    std::mutex end_mutex;
    std::condition_variable end_signal;
    bool thread_ended = false;  // guarded by end_mutex

    // Sets the failure text, then clears `running` and wakes the owner.
    void fail(std::string text) {
        {
            const std::lock_guard guard(lock);
            connect_error = std::move(text);
        }
        running = false;
        wake_owner();
    }

    void wake_owner() {
        const std::lock_guard guard(wake_mutex);
        if (wake)
            wake();
    }
    void set_wake(std::function<void()> to_call) {
        const std::lock_guard guard(wake_mutex);
        wake = std::move(to_call);
    }

    // The calls on the source, each under source_mutex. A source already taken by `stop` counts
    // as closed and reads nothing.
    void open_with_opencv() {
        const std::lock_guard source_guard(source_mutex);
        reader.reset();
        const std::lock_guard open_guard(open_mutex());
        write_capture_options(ffmpeg_capture_options(transport_mode));
        if (const auto* device = std::get_if<DeviceNumber>(&target_source)) {
            reader = open_opencv_capture(device_index(*device), {}, VideoThread::BUFFER_SIZE);
        } else {
            reader = open_opencv_capture(-1, std::get<std::string>(target_source),
                                         VideoThread::BUFFER_SIZE);
        }
    }
    // Opens the text source with FFmpeg directly; the reader stays even when the open failed
    // (closed: the open wait reports the timeout).
    FfmpegReader::OpenResult open_with_ffmpeg() {
        const std::lock_guard source_guard(source_mutex);
        auto direct = std::make_unique<FfmpegReader>(running);
        const auto result =
            direct->open(std::get<std::string>(target_source), transport_mode, OPEN_LIMIT_S);
        reader = std::move(direct);
        return result;
    }
    bool is_open() {
        const std::lock_guard source_guard(source_mutex);
        return reader && reader->is_open();
    }
    bool read(CapturedFrame& frame, const FrameNeeds& wanted) {
        const std::lock_guard source_guard(source_mutex);
        return reader && reader->read(frame, wanted);
    }
    FrameNeeds frame_needs() {
        const std::lock_guard guard(needs_mutex);
        return needs;
    }
    // The open wait: polls every 0.5 s until the source reports itself open (true). Gives up
    // without a text when `running` was cleared, and with the timeout text at the first poll at
    // which more than 10 s have passed since `start_time`.
    bool wait_until_open(Clock::time_point start_time) {
        while (!is_open()) {
            if (!running)
                return false;
            if (seconds_since(start_time) > OPEN_LIMIT_S) {
                fail(TIMEOUT_TEXT);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(OPEN_POLL_S));
        }
        return true;
    }
    // Milliseconds into the file of the frame just read.
    double position_ms() {
        const std::lock_guard source_guard(source_mutex);
        return reader ? reader->position_ms() : 0.0;
    }
};

namespace {

// Holds each frame of a local video file back until its time, counted from the first frame.
class FilePacer {
public:
    void wait_for_frame(double position_ms, const std::atomic<bool>& running) {
        const auto now = Clock::now();
        if (!first_ || position_ms < first_position_ms_) {
            first_ = now;
            first_position_ms_ = position_ms;
            return;
        }
        const auto due =
            *first_ +
            std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(position_ms - first_position_ms_));
        constexpr auto STEP = std::chrono::milliseconds(50);
        while (running && Clock::now() < due) {
            std::this_thread::sleep_until(std::min(due, Clock::now() + STEP));
        }
    }

private:
    std::optional<Clock::time_point> first_;
    double first_position_ms_ = 0.0;
};

}  // namespace

VideoThread::VideoThread(CaptureSource target_source, std::string transport_mode, Decoding decoding)
    : state_(
          std::make_shared<State>(std::move(target_source), std::move(transport_mode), decoding)) {}

VideoThread::~VideoThread() {
    state_->running = false;
    state_->queue_room.notify_all();
    state_->set_wake({});
}

void VideoThread::set_wake(std::function<void()> wake) {
    state_->set_wake(std::move(wake));
}

void VideoThread::set_frame_needs(const FrameNeeds& needs) {
    const std::lock_guard guard(state_->needs_mutex);
    state_->needs = needs;
}

void VideoThread::start() {
    if (state_->running)
        return;
    state_->running = true;
    {
        const std::lock_guard guard(state_->lock);
        state_->connect_error.clear();
    }
    thread_started_ = true;
    ++live_threads;
    try {
        std::thread([state = state_]() mutable {
            _capture_loop(*state);
            {
                const std::lock_guard guard(state->end_mutex);
                state->thread_ended = true;
            }
            state->end_signal.notify_all();
            state.reset();
            --live_threads;
        }).detach();
    } catch (const std::system_error& error) {
        --live_threads;
        thread_started_ = false;
        state_->fail(ERROR_PREFIX + exception_text(error));
    }
}

void VideoThread::stop() {
    state_->running = false;
    state_->queue_room.notify_all();
    state_->set_wake({});
    if (thread_started_) {
        std::unique_lock guard(state_->end_mutex);
        state_->end_signal.wait_for(guard, std::chrono::duration<double>(STOP_WAIT_S),
                                    [this] { return state_->thread_ended; });
    }
    _release_camera(*state_, false);
}

FrameBatch VideoThread::take_frames() {
    FrameBatch batch;
    {
        const std::lock_guard guard(state_->lock);
        batch = {state_->queue.take_all(), state_->current_fps, state_->queue.dropped()};
    }
    state_->queue_room.notify_all();
    return batch;
}

FrameSnapshot VideoThread::get_frame() const {
    const std::lock_guard guard(state_->lock);
    if (state_->frame_id == 0)
        return {};
    FrameSnapshot snapshot{{}, state_->frame_id, state_->current_fps};
    if (const CapturedFrame* newest = state_->queue.newest();
        newest && newest->frame_id == state_->frame_id && !newest->is_part()) {
        snapshot.frame = newest->image;
    }
    return snapshot;
}

std::unique_ptr<CaptureWorker> make_video_thread(const CaptureSource& source,
                                                 const std::string& transport_mode) {
    const bool text = std::holds_alternative<std::string>(source);
    return std::make_unique<VideoThread>(source, transport_mode,
                                         text ? Decoding::ffmpeg : Decoding::opencv);
}

long long VideoThread::newest_frame_id() const {
    const std::lock_guard guard(state_->lock);
    return state_->frame_id;
}

bool VideoThread::running() const {
    return state_->running;
}

std::string VideoThread::connect_error() const {
    const std::lock_guard guard(state_->lock);
    return state_->connect_error;
}

const CaptureSource& VideoThread::target_source() const {
    return state_->target_source;
}

const std::string& VideoThread::transport_mode() const {
    return state_->transport_mode;
}

Decoding VideoThread::decoding() const {
    return state_->decoding;
}

int VideoThread::source_releases() const {
    return state_->releases;
}

int VideoThread::threads_alive() {
    return live_threads;
}

void VideoThread::_capture_loop(State& state) {
    try {
        console_line(state.transport_mode == "udp" ? "通信モード: UDP" : "通信モード: TCP");
        console_line("接続先: " + masked_source_text(state.target_source));
        auto open_start = Clock::now();
        if (state.decoding == Decoding::ffmpeg &&
            std::holds_alternative<std::string>(state.target_source)) {
            if (state.open_with_ffmpeg() == FfmpegReader::OpenResult::unsupported) {
                console_line(FALLBACK_TEXT);
                state.open_with_opencv();
                open_start = Clock::now();
            }
        } else {
            state.open_with_opencv();
            open_start = Clock::now();
        }
        if (state.wait_until_open(open_start)) {
            console_line(">>> 映像取得開始");
            _read_frames(state);
        }
    } catch (const std::exception& error) {
        // The capture library's message may quote the source it was opening.
        state.fail(ERROR_PREFIX + mask_source_in(exception_text(error), state.target_source));
    } catch (...) {
        state.fail(ERROR_PREFIX + std::string("不明なエラー"));
    }
    _release_camera(state, true);
}

void VideoThread::_read_frames(State& state) {
    FrameRateWindow rate;
    rate.begin(now_s());
    FrameTimeline timeline;
    bool waited_for_room = false;  // in the current stretch of a full queue
    int empty_count = 0;
    std::optional<FilePacer> pacer;
    FilePositions file_positions;
    if (is_local_file(state.target_source))
        pacer.emplace();

    while (state.running && state.is_open()) {
        CapturedFrame frame;
        const FrameNeeds wanted = state.frame_needs();
        if (!state.read(frame, wanted)) {
            ++empty_count;
            std::this_thread::sleep_for(std::chrono::milliseconds(FAILED_READ_PAUSE_MS));
            if (empty_count > MAX_FAILED_READS) {
                state.fail(SIGNAL_LOST_TEXT);
                return;
            }
            continue;
        }
        empty_count = 0;
        const double position_ms =
            pacer ? file_positions.position_of(state.position_ms()) : state.position_ms();
        if (pacer)
            pacer->wait_for_frame(position_ms, state.running);
        const auto arrival = Clock::now();
        const double time_s = timeline.time_of(position_ms, seconds_of(arrival));
        analyse_part(wanted, frame);
        {
            std::unique_lock guard(state.lock);
            if (!state.queue.full()) {
                waited_for_room = false;
            } else if (!waited_for_room) {
                waited_for_room = true;
                state.queue_room.wait_for(guard, std::chrono::duration<double>(QUEUE_WAIT_S),
                                          [&] { return !state.queue.full() || !state.running; });
            }
            ++state.frame_id;
            frame.frame_id = state.frame_id;
            frame.time_s = time_s;
            frame.stored_at = arrival;
            state.queue.push(std::move(frame));
        }
        state.wake_owner();
        if (const auto fps = rate.count_frame(now_s())) {
            const std::lock_guard guard(state.lock);
            state.current_fps = *fps;
        }
    }
    // A source that closed by itself while nobody stopped the worker has lost its signal.
    if (state.running)
        state.fail(SIGNAL_LOST_TEXT);
}

void VideoThread::_release_camera(State& state, bool wait) {
    std::unique_lock guard(state.source_mutex, std::defer_lock);
    if (wait) {
        guard.lock();
    } else if (!guard.try_lock()) {
        return;
    }
    if (!state.reader)
        return;
    state.reader.reset();
    ++state.releases;
}

}  // namespace velkarin
