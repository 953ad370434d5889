/*
 * Runs a measurement from camera frames to saved gains on single-shot timers. tick() is the
 * centre: it reads the worker's error and newest frame id, lets feed_ take the frames, shows the
 * result or handles the failure, and normally arms the loop timer again. Counted entries come back
 * through _on_entry_counted(). Methods change plain members first and then call _publish(), which
 * turns them into a new snapshot for the observers. A lost connection goes through
 * _reconnect_on_failure(), and the retry timer later leads to a new worker. _save_unsaved() hands
 * the gains to the history at a stop and at a loss.
 */
#include "core/wheel/wheel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/common/console.h"
#include "core/common/number_format.h"
#include "core/common/system_error_text.h"
#include "core/detection/marker_detector.h"
#include "core/wheel/reconnect_text.h"
#include "core/wheel/worker_detection.h"

namespace velkarin {

namespace {

// "フレーム欠落: {N}", as the console line and the status line's end report drops.
std::string drops_text(long long dropped) {
    return "フレーム欠落: " + std::to_string(dropped);
}

// Fractions of a millisecond are cut off, not rounded: 0.0129 s gives 12 ms.
std::chrono::milliseconds milliseconds_of(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// "+{rotations}, 距離+{distance}m" as the console lines about gains print them.
std::string gains_text(double rotations, double distance_m) {
    return "回転数+" + format_fixed(rotations, 1) + ", 距離+" + format_fixed(distance_m, 2) + "m";
}

// Whether a frame's pixels cover the sensor region of `sensor_size_px`: a whole frame always
// does; a part stored while the region was another size may not.
bool covers_sensor_region(const CapturedFrame& frame, int sensor_size_px) {
    if (!frame.is_part() || sensor_size_px < 1)
        return true;
    const cv::Rect region = sensor_region(frame.full_size, sensor_size_px);
    const cv::Rect part(frame.origin, frame.image.size());
    // The overlap equals the region only when the part holds all of it. With a region 40 px wide
    // from x = 300 and a part that begins at x = 310, the overlap is 30 px wide and the frame does
    // not qualify.
    return (region & part) == region;
}

// The part with its picture, and the worker's detection of it where it was made with
// `settings`.
ScaledFrame scaled_frame(CapturedFrame& frame, const FrameSettings& settings) {
    return {frame.image, frame.origin, frame.full_size, frame.shown,
            detection_made_with(frame, settings)};
}

}  // namespace

Wheel::Wheel(const WheelFiles& files, WheelSettings settings, WheelParts parts)
    : settings_(std::move(settings)),
      parts_(std::move(parts)),
      processor_([this](const CountedEntry& entry) { _on_entry_counted(entry); }),
      activity_(files.activity_file, parts_.activity_timing),
      loop_timer_(parts_.make_timer([this] { run_loop(); }, TimerPrecision::Precise)),
      retry_timer_(parts_.make_timer([this] { retry_due(); }, TimerPrecision::Precise)),
      activity_timer_(parts_.make_timer([this] { _on_activity_timer(); }, TimerPrecision::Coarse)),
      checkpoint_timer_(parts_.make_timer(
          [this] {
              // The timer is single-shot, so each shot arms the next one. Arming comes first,
              // which keeps the one-second beat independent of what the two steps below do.
              checkpoint_timer_->start(std::chrono::seconds(1));
              checkpoint();
              automation_step();
          },
          TimerPrecision::Coarse)),
      reconnect_([this] { return parts_.clocks.counting().s; },
                 {[this](double delay_s) { retry_timer_->start(milliseconds_of(delay_s)); },
                  [this] { retry_timer_->stop(); }}),
      schedule_(settings_.schedule),
      alerts_(settings_.alerts, WARMUP_S) {
    history_ = std::make_unique<HistoryManager>(files.history_file, parts_.clocks.wall, parts_.ops);
    pending_ = std::make_unique<PendingGains>(pending_gains_file(files.history_file), *history_,
                                              parts_.clocks.wall, parts_.ops);
    // The pending gains file is part of saving the history: it shows under the history file's
    // name, with its own failure episode.
    const std::string shown = path_text(files.history_file.filename());
    activity_.set_minutes_listener([this](const std::vector<ActivityMinute>& minutes) {
        _notify([&minutes](WheelObserver& o) { o.minutes_closed(minutes); });
    });
    history_->set_save_listener(
        [this, key = path_text(files.history_file), shown](bool saved, const std::string& error) {
            save_result(key, shown, saved, error);
        });
    pending_->set_save_listener(
        [this, key = path_text(pending_->file), shown](bool saved, const std::string& error) {
            save_result(key, shown, saved, error);
        });

    // Recovery runs after both save listeners are set, so a save result reported meanwhile reaches
    // save_result().
    const nlohmann::ordered_json recovered = pending_->recover();
    for (const auto& record : recovered) {
        // A missing or non-numeric value counts as 0, so an incomplete record still gets its line
        // instead of throwing out of the constructor.
        const auto number = [&record](const char* key) {
            const auto it = record.find(key);
            return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
        };
        console_line("前回の測定を復元しました: " +
                     gains_text(number("rotations"), number("distance")));
    }
    if (!recovered.empty())
        status_ = {"状態: 前回の測定を復元しました", "gray"};
    last_checkpoint_s_ = parts_.clocks.counting().s;
    checkpoint_timer_->start(std::chrono::seconds(1));
    // Gives snapshot() something to return from the start; automation_step() dereferences it
    // without a check.
    _publish();
}

Wheel::~Wheel() = default;

void Wheel::add_observer(WheelObserver& observer) {
    observers_.push_back(&observer);
}

void Wheel::remove_observer(WheelObserver& observer) {
    std::erase(observers_, &observer);
}

// Calls the observers in the order they were added. The loop walks observers_ itself, so an
// observer must not add or remove one during a call.
template <typename Call>
void Wheel::_notify(Call&& call) {
    for (WheelObserver* observer : observers_)
        call(*observer);
}

void Wheel::start(StartedBy by) {
    const double now = parts_.clocks.counting().s;
    const bool unattended = by == StartedBy::Program;
    // Set before the camera starts: _ensure_camera_running() chooses its status text by it, and a
    // new worker may bring the first loop step with it at once.
    measuring_ = true;
    processor_.counter().start_measurement(now);
    reconnect_.measurement_started(unattended);
    alerts_.measurement_started(now);
    activity_.start(now);
    const bool camera_set_up = _ensure_camera_running();
    // After the status line of the start is set, as the timer's first step publishes.
    _on_activity_timer();
    // A start by the program has nobody to ask for a camera, so the missing one is treated as a
    // failed connection and retried. The console line is already printed, hence the false, and
    // screen_text_ is set afterwards because _reconnect_on_failure() may put its own text there.
    if (!camera_set_up && unattended) {
        console_line(NO_CAMERA_TEXT);
        _reconnect_on_failure(NO_CAMERA_TEXT, false);
        screen_text_ = NO_CAMERA_TEXT;
    }
    _publish();
    if (!camera_set_up && unattended)
        _alert(NO_CAMERA_TEXT);
    if (!camera_set_up && !unattended && !previewing_)
        _notify([](WheelObserver& o) { o.camera_missing(); });
}

void Wheel::launched() {
    if (settings_.start_on_launch && !measuring_)
        start(StartedBy::Program);
}

void Wheel::toggle() {
    if (measuring_) {
        stop();
    } else {
        start();
    }
}

// Only a stop by hand is told to the schedule. The schedule's own stop, a failed connection and
// shut_down() go to _stop() directly.
void Wheel::stop() {
    if (measuring_)
        schedule_.hand_stopped(parts_.clocks.wall());
    _stop();
}

void Wheel::_stop() {
    if (!measuring_)
        return;
    // Read before measurement_stopped() is called, as the choice below depends on the state the
    // outage had when the stop came.
    const bool waiting = reconnect_.schedule().state() == ReconnectSchedule::State::Waiting;
    measuring_ = false;
    reconnect_.measurement_stopped();
    notice_.clear();
    if (waiting && previewing_) {
        // No picture comes while the preview goes on: the preview is left as a failed
        // connection leaves it.
        _set_status("エラー: 接続失敗", "red");
        screen_text_ = "接続失敗";
    }
    // Has an effect only because measuring_ is already false; while a preview is open it leaves
    // the texts as they are.
    _show_stopped();
    _end_idle_loop();
    StoppedRecord record;
    // The record has to take the gains from the return value, because _save_unsaved() clears them
    // in the counter. Gains already saved during the measurement, for example at a loss, are not
    // in it.
    std::tie(record.rotations, record.distance_m) = _save_unsaved();
    activity_timer_->stop();
    record.summary = activity_.stop();
    if (!record.summary.empty())
        console_line(record.summary);
    const std::optional<std::string> summary_alert =
        alerts_.measurement_stopped(parts_.clocks.counting().s, record.summary);
    _refresh_speed();
    // Published before stopped() is sent, so observers that look at the snapshot find the
    // measurement ended; the summary alert comes last.
    _publish();
    _notify([&record](WheelObserver& o) { o.stopped(record); });
    if (summary_alert)
        _alert(*summary_alert);
}

void Wheel::_carry_out(NightSchedule::Action action) {
    switch (action) {
        case NightSchedule::Action::Start:
            start(StartedBy::Program);
            break;
        case NightSchedule::Action::Stop:
            _stop();
            break;
        case NightSchedule::Action::None:
            break;
    }
}

void Wheel::_alert(const std::string& text) {
    console_line("通知: " + text);
    _notify([&text](WheelObserver& o) { o.alert(text); });
}

void Wheel::automation_step() {
    _carry_out(schedule_.update(parts_.clocks.wall(), measuring_));
    const std::vector<std::string> due = alerts_.due(parts_.clocks.counting().s);
    // The status line's tail follows the clock; the alerts in force change with the due ones.
    if (!due.empty() || snapshot()->status.text != _status_line().text)
        _publish();
    for (const std::string& text : due)
        _alert(text);
}

void Wheel::reset() {
    processor_.counter().reset_stats();
    activity_.reset();
    pending_->discard();
    _refresh_speed();
    _publish();
}

void Wheel::preview_shown() {
    previewing_ = true;
    // Follows the change of previewing_, which decides through _frames_seen() what the worker is
    // asked for.
    _ask_worker_for_frames();
    // When reconnect_ answers true, a try starts now instead of at its planned time. Otherwise a
    // worker that fits the settings simply goes on and serves the preview too.
    if (reconnect_.settings_changed()) {
        _start_reconnect_try();
    } else {
        _ensure_camera_running();
    }
    _repace_loop();
    _publish();
}

// Hiding the preview does not stop the worker; the loop goes on for as long as there is one, only
// at another pace.
void Wheel::preview_hidden() {
    previewing_ = false;
    _ask_worker_for_frames();
    _repace_loop();
    _end_idle_loop();
    _show_stopped();
    _publish();
}

void Wheel::settings_changed(const WheelSettings& settings, bool saved) {
    // Compared before settings_ is overwritten, as the old schedule is gone afterwards.
    const bool schedule_changed = settings.schedule != settings_.schedule;
    settings_ = settings;
    _ask_worker_for_frames();
    // Settings that are not saved yet reach the frame processing only. Alerts, reconnection, the
    // choice of camera and the schedule react once they are saved.
    if (saved) {
        alerts_.settings_changed(settings_.alerts);
        if (reconnect_.settings_changed()) {
            _start_reconnect_try();
        } else if (worker_ && worker_->running() && !_worker_fits_settings()) {
            // The new camera takes over at once; a measurement goes on with its gains and
            // counts the new picture after a clear sensor region and the warm-up.
            _ensure_camera_running();
            if (measuring_) {
                processor_.counter().resume_measurement(parts_.clocks.counting().s);
                reconnect_.camera_replaced();
            }
        }
    }
    if (saved && schedule_changed)
        _carry_out(
            schedule_.settings_changed(settings_.schedule, parts_.clocks.wall(), measuring_));
    _publish();
}

void Wheel::save_gains() {
    _save_unsaved();
    _publish();
}

// May be called more than once; later calls do nothing. _stop() comes first so that the gains are
// handed over before retry_save() makes its last attempt, and the worker and the loop end after
// that.
void Wheel::shut_down() {
    if (shut_down_)
        return;
    shut_down_ = true;
    _stop();
    history_->retry_save();
    if (worker_)
        worker_->stop();
    loop_timer_->stop();
}

void Wheel::save_result(const std::string& file, const std::string& shown_name, bool saved,
                        const std::string& error) {
    bool begins = false;
    if (saved) {
        save_failures_.succeeded(file);
    } else {
        begins = save_failures_.failed(file, shown_name);
    }
    _publish();
    // Sent only when an episode begins, so the retries at each checkpoint do not report the same
    // file again. The snapshot is already published and its status line names the file.
    if (begins)
        _notify([&](WheelObserver& o) { o.save_failed(shown_name, error); });
}

// The lock covers only the copy of the pointer. The caller then shares ownership of a snapshot
// that is no longer changed, even when a newer one is published meanwhile.
std::shared_ptr<const WheelSnapshot> Wheel::snapshot() const {
    std::lock_guard lock(published_mutex_);
    return published_;
}

// Each call fills a new snapshot and swaps the pointer under the lock, so readers see either the
// old state or the new one, never a mixture. Observers are called after the lock is released and
// can call snapshot() themselves.
void Wheel::_publish() {
    auto snapshot = std::make_shared<WheelSnapshot>();
    const CountingFields& f = counting();
    snapshot->measuring = measuring_;
    snapshot->previewing = previewing_;
    // True while a try runs as well as while one waits, since both belong to the outage.
    snapshot->picture_lost =
        measuring_ && reconnect_.schedule().state() != ReconnectSchedule::State::Idle;
    snapshot->total_rotations = f.total_rotations;
    snapshot->total_distance_m = f.total_distance_m;
    snapshot->sensor_count = f.sensor_count;
    snapshot->unsaved_rotations = f.unsaved_rotations;
    snapshot->unsaved_distance_m = f.unsaved_distance_m;
    snapshot->speed_kmh = speed_kmh_;
    snapshot->best_kmh = activity_.best_kmh();
    snapshot->status = _status_line();
    snapshot->fps = fps_;
    snapshot->dropped = dropped_;
    snapshot->outages = reconnect_.summary();
    snapshot->screen_text = screen_text_;
    snapshot->notice = notice_;
    snapshot->image = image_;
    snapshot->image_serial = image_serial_;
    snapshot->alerts = alerts_.in_force();
    {
        std::lock_guard lock(published_mutex_);
        published_ = snapshot;
    }
    _notify([&snapshot](WheelObserver& o) { o.snapshot_changed(*snapshot); });
}

// A failing save covers status_ without overwriting it, so the former text shows again once the
// file saves. The schedule's suffix follows either text.
StatusLine Wheel::_status_line() const {
    const std::string failing = save_failures_.status_name();
    StatusLine line =
        failing.empty() ? status_ : StatusLine{"状態: 保存できません (" + failing + ")", "red"};
    line.text += schedule_.status_suffix(parts_.clocks.wall(), measuring_);
    return line;
}

void Wheel::_refresh_speed() {
    speed_kmh_ = activity_.current_kmh(parts_.clocks.counting().s);
}

// The entry goes into activity_ before the speed is refreshed, so the speed takes it in, and the
// snapshot is out before observers hear of the entry.
void Wheel::_on_entry_counted(const CountedEntry& entry) {
    activity_.add_entry(entry.time, entry.rotations, entry.distance_m);
    alerts_.entry_counted(entry.time, parts_.clocks.wall());
    _refresh_speed();
    _publish();
    _notify([&entry](WheelObserver& o) { o.entry_counted(entry); });
}

void Wheel::_on_activity_timer() {
    if (!activity_.running())
        return;
    activity_.tick();
    _refresh_speed();
    // Steps come once a second and also right at the minute's end: with 37000 ms left the timer
    // waits 1000 ms, with 250 ms left it waits 250. The lower bound of 1 ms keeps a value of 0
    // from firing without a pause.
    const auto until = std::clamp<long long>(activity_.until_next_minute().count(), 1, 1000);
    activity_timer_->start(std::chrono::milliseconds(until));
    _publish();
}

void Wheel::checkpoint() {
    const double now = parts_.clocks.counting().s;
    // The timer calls this every second, but the work is done only once CHECKPOINT_INTERVAL_S has
    // passed since the last time.
    if (now - last_checkpoint_s_ < CHECKPOINT_INTERVAL_S)
        return;
    last_checkpoint_s_ = now;
    pending_->checkpoint(counting().unsaved_rotations, counting().unsaved_distance_m);
    history_->retry_save();
    _notify([](WheelObserver& o) { o.checkpointed(); });
}

// Returns the gains it handed over, or two zeros when there were none. The counter is cleared
// after an exception too, so a later call cannot commit the same gains twice.
std::pair<double, double> Wheel::_save_unsaved() {
    const double rotations = counting().unsaved_rotations;
    const double distance = counting().unsaved_distance_m;
    if (!(rotations > 0 || distance > 0))
        return {0.0, 0.0};
    try {
        pending_->commit(rotations, distance);
        console_line("履歴保存: " + gains_text(rotations, distance));
    } catch (const std::exception& e) {
        console_line("履歴保存エラー: " + exception_text(e));
    }
    processor_.counter().clear_unsaved();
    return {rotations, distance};
}

void Wheel::_show_stopped() {
    if (measuring_ || previewing_)
        return;
    _set_status("状態: 停止 (待機中)" + outage_suffix(reconnect_.summary()), "gray");
    screen_text_ = "停止中 (Ready)";
}

// Needs a worker: the callers check worker_ first. Without a configured camera no worker fits.
bool Wheel::_worker_fits_settings() const {
    return settings_.camera && worker_->target_source() == *settings_.camera &&
           worker_->transport_mode() == settings_.transport;
}

// True means that a worker for the configured camera exists, not that it has connected; a failure
// shows up later in tick(). False means no camera is configured, and a worker that ran for the
// former one has been stopped.
bool Wheel::_ensure_camera_running() {
    if (worker_ && worker_->running()) {
        // A worker goes on only for the camera and the transport that are configured now.
        if (_worker_fits_settings())
            return true;
        _stop_worker();
    }
    if (!settings_.camera)
        return false;
    _start_worker(*settings_.camera, settings_.transport);
    if (measuring_) {
        _set_status("状態: 接続試行中...", "yellow");
        screen_text_ = settings_.transport == "udp" ? "接続中... (UDP)" : "接続中...";
    } else if (previewing_) {
        _set_status("状態: プレビュー接続中...", "orange");
    }
    return true;
}

void Wheel::_start_worker(const CaptureSource& source, const std::string& transport) {
    worker_ = parts_.make_worker(source, transport);
    // The last processed frame id belongs to the former worker, and tick() compares it with the
    // ids of the new one.
    feed_.restart();
    dropped_ = 0;
    // The needs are set before start(), so they already hold for the worker's first frame.
    _ask_worker_for_frames();
    worker_->start();
    run_loop();
}

void Wheel::_ask_worker_for_frames() {
    if (!worker_)
        return;
    const bool shown = _frames_seen();
    // While nobody looks, the worker gets an empty function and wakes nothing; the loop then takes
    // its frames at its own slower step.
    if (parts_.wake)
        worker_->set_wake(shown ? parts_.wake : std::function<void()>());
    FrameNeeds needs;
    // Three cases: unseen frames need only the sensor size, seen ones with a known display area
    // also get detection and scaling, and seen ones without an area keep the default needs.
    if (!shown || !display_area_.empty()) {
        needs.sensor_size_px = std::max(settings_.frame.sensor_size_px, 0);
        if (shown) {
            // One detection object serves until the frame settings change. It is then replaced,
            // not altered, so a holder of the old one keeps consistent settings.
            if (!worker_detection_ || worker_detection_->settings() != settings_.frame)
                worker_detection_ = std::make_shared<const WorkerDetection>(settings_.frame);
            needs.analyser = worker_detection_;
            needs.display_area = display_area_;
            needs.high_quality = _high_quality_display();
            needs.memory = display_memory_;
        }
    }
    worker_->set_frame_needs(needs);
}

bool Wheel::_frames_seen() const {
    return screen_watched_ || previewing_;
}

bool Wheel::_high_quality_display() const {
    return settings_.high_quality_resize && !previewing_;
}

void Wheel::set_display_area(cv::Size area) {
    display_area_ = area;
    _ask_worker_for_frames();
}

void Wheel::set_display_memory(std::shared_ptr<PictureMemory> memory) {
    display_memory_ = std::move(memory);
    _ask_worker_for_frames();
}

void Wheel::_stop_worker() {
    worker_->stop();
    worker_.reset();
}

// True means that reconnection has taken the failure over and the measurement goes on; false
// leaves it to the caller to end the connection. The console line, the alerts' notice and the
// saving belong to the loss itself and are not repeated when a try fails.
bool Wheel::_reconnect_on_failure(const std::string& error, bool print_loss) {
    using Failure = ReconnectController::Failure;
    switch (reconnect_.connection_failed(measuring_, settings_.auto_reconnect)) {
        case Failure::Report:
            return false;
        case Failure::Lost:
            if (print_loss)
                console_line(reconnect_.had_picture() ? connection_lost_line(error)
                                                      : connection_failed_line(error));
            activity_.picture_lost();
            alerts_.picture_lost(parts_.clocks.counting().s);
            // The gains are saved at the loss, without waiting for an end of the outage that may
            // never come.
            _save_unsaved();
            // Over the last picture; without one, in its place.
            if (reconnect_.had_picture()) {
                notice_ = OUTAGE_NOTICE;
            } else {
                screen_text_ = NO_PICTURE_YET_TEXT;
            }
            _show_reconnect_wait();
            _notify([&error](WheelObserver& o) { o.picture_lost(error); });
            return true;
        case Failure::TryFailed:
            _show_reconnect_wait();
            return true;
        case Failure::AlreadyWaiting:
            return true;
    }
    return false;
}

void Wheel::retry_due() {
    if (reconnect_.retry_due()) {
        _start_reconnect_try();
        _publish();
    }
}

void Wheel::_start_reconnect_try() {
    const int attempt = reconnect_.schedule().attempt();
    console_line(retry_line(attempt));
    _set_status(trying_status(attempt), "orange");
    if (settings_.camera) {
        // The second argument is a plain true here, so the auto_reconnect setting has no say in
        // this failure.
        _start_worker(*settings_.camera, settings_.transport);
    } else if (reconnect_.connection_failed(measuring_, true) ==
               ReconnectController::Failure::TryFailed) {
        // A camera without an address fails its try at once; the schedule goes on.
        _show_reconnect_wait();
    }
}

void Wheel::_show_reconnect_wait() {
    const ReconnectSchedule& schedule = reconnect_.schedule();
    // next_try_at() is on the counting clock, so the time still left is added to the wall clock:
    // due at 105 s with the counter at 100 s and the wall at 12:00:00, the line shows 12:00:05.
    // Meaningful only while a try waits.
    const WallTime retry_at =
        parts_.clocks.wall() +
        std::chrono::duration_cast<WallTime::duration>(
            std::chrono::duration<double>(schedule.next_try_at() - parts_.clocks.counting().s));
    _set_status(waiting_status(schedule.attempt(), retry_at), "orange");
}

// A part that misses some of the sensor region is left out entirely, as the sensor could not be
// judged from it.
void Wheel::count_frame(const CapturedFrame& frame, double time) {
    if (covers_sensor_region(frame, settings_.frame.sensor_size_px))
        processor_.count_frame(frame.image, frame.origin, frame.full_size, settings_.frame, time,
                               detection_made_with(frame, settings_.frame));
}

cv::Mat Wheel::process_frame(CapturedFrame& frame, double time, double fps) {
    if (!frame.is_part())
        return processor_.process_image(frame.image, settings_.frame, measuring_, time, fps);
    // The empty picture tells the caller that there is nothing to show.
    if (!covers_sensor_region(frame, settings_.frame.sensor_size_px))
        return {};
    ScaledFrame scaled = scaled_frame(frame, settings_.frame);
    return processor_.process_image(scaled, settings_.frame, measuring_, time, fps);
}

cv::Mat Wheel::process_again(CapturedFrame& frame, double fps) {
    if (!frame.is_part())
        return processor_.annotate_again(frame.image, settings_.frame, measuring_, fps);
    if (!covers_sensor_region(frame, settings_.frame.sensor_size_px))
        return {};
    ScaledFrame scaled = scaled_frame(frame, settings_.frame);
    return processor_.annotate_again(scaled, settings_.frame, measuring_, fps);
}

// A pending shot means the loop already runs, so a second call does not add a step.
void Wheel::run_loop() {
    if (loop_timer_->pending())
        return;
    tick(parts_.clocks.steady(), parts_.clocks.counting());
}

void Wheel::woken() {
    _tick_now();
}

void Wheel::set_screen_watched(bool watched) {
    feed_.set_screen_watched(watched);
    screen_watched_ = watched;
    _ask_worker_for_frames();
    if (watched) {
        _tick_now();
    } else {
        _repace_loop();
    }
}

// An open preview sets the pace even when the screen is not watched. The unseen step applies only
// while there is a worker whose frames nobody sees.
int Wheel::_own_step_ms() const {
    return previewing_                  ? FrameFeed::PREVIEW_TICK_MS
           : worker_ && !_frames_seen() ? UNSEEN_TICK_MS
                                        : IDLE_TICK_MS;
}

// Starting a pending timer again replaces its shot, so a new pace holds at once instead of after
// the old, perhaps long, step. Without a wake function the delay comes from feed_ and is left
// alone.
void Wheel::_repace_loop() {
    if (parts_.wake && loop_timer_->pending())
        loop_timer_->start(std::chrono::milliseconds(_own_step_ms()));
}

void Wheel::_tick_now() {
    if (!loop_timer_->pending())
        return;
    // Stopped before the step, so pending() is false while it runs and a call from an observer
    // cannot start another step inside it.
    loop_timer_->stop();
    tick(parts_.clocks.steady(), parts_.clocks.counting());
}

void Wheel::_end_idle_loop() {
    if (!worker_ && !measuring_ && !previewing_)
        loop_timer_->stop();
}

void Wheel::tick(SteadyTime steady_now, CountingTime counting_now) {
    if (!worker_ && !measuring_ && !previewing_)
        return;

    // Read before the frames are taken: every frame the worker stored before it failed is in
    // the queue then, and still passes through counting.
    const std::string error = worker_ ? worker_->connect_error() : std::string();
    const long long newest = worker_ ? worker_->newest_frame_id() : 0;
    bool changed = false;
    // An id beyond the last processed one shows that a new picture has come; 0 stands for no
    // frame. The outage ends here, ahead of feed_.tick(), so the counter has resumed before the
    // new frames are taken.
    if (measuring_ && newest > 0 && newest > feed_.last_processed_frame_id()) {
        const std::optional<std::string> back_alert = alerts_.picture_arrived(counting_now.s);
        if (const std::optional<double> outage = reconnect_.picture_arrived()) {
            console_line(reconnected_line(*outage));
            activity_.picture_back();
            notice_.clear();
            processor_.counter().resume_measurement(counting_now.s);
            changed = true;
            _notify([&outage](WheelObserver& o) { o.picture_back(*outage); });
        }
        if (back_alert)
            _alert(*back_alert);
    }
    const FrameFeed::Tick step =
        feed_.tick(worker_.get(), measuring_, previewing_, steady_now, counting_now);
    if (step.dropped_report) {
        dropped_ = *step.dropped_report;
        console_line(drops_text(dropped_));
        changed = true;
    }
    if (!step.image.empty()) {
        changed = true;
        const bool high_quality = _high_quality_display();
        try {
            _frame_status(step.time, step.fps);
            fps_ = step.fps;
            image_ = step.image;
            ++image_serial_;
            screen_text_.clear();
            _notify([&](WheelObserver& o) {
                o.show_frame(step.image, high_quality, step.frame_id, step.stored_at);
            });
            // A step can bring both a picture and an error; such a step does not count as a
            // success.
            if (!step.error)
                processing_failures_.succeeded();
        } catch (const std::exception& e) {
            // The image is skipped and the chain goes on, but the user sees why.
            _processing_failed(exception_text(e));
        }
    }
    if (step.unseen) {
        // Nothing is drawn, but the status line (the tray shows it) follows the frames.
        const StatusLine before = status_;
        _frame_status(step.time, step.fps);
        fps_ = step.fps;
        // Publishes for an unseen frame only when the status really changed, not for each frame.
        changed = changed || status_ != before;
    }
    // Comes after _frame_status(), so the error text replaces the rate.
    if (step.error) {
        changed = true;
        _processing_failed(*step.error);
    }

    if (!error.empty()) {
        // The loop ends here with its timer unarmed; run_loop() in _start_worker() sets it going
        // again with the next try.
        if (_reconnect_on_failure(error)) {
            _publish();
            return;
        }
        _set_status("エラー: 接続失敗", "red");
        // Kept for the observers, as _stop() clears measuring_.
        const bool was_measuring = measuring_;
        if (was_measuring) {
            // The gains reach the history before anyone is told.
            _stop();
        } else {
            previewing_ = false;
            _stop_worker();
        }
        // Set after _stop(), which may have put the text of an ordinary stop here.
        screen_text_ = "接続失敗";
        _publish();
        _notify([&](WheelObserver& o) { o.connection_failed(error, was_measuring); });
        return;
    }
    if (changed)
        _publish();
    // Woken by the worker's frames, the loop only needs its own steps for the preview's pace,
    // the frames nobody looks at and the rare rest.
    loop_timer_->start(std::chrono::milliseconds(parts_.wake ? _own_step_ms() : step.delay_ms));
}

// The status changes at every failure, the console line appears only when failed() returns true.
void Wheel::_processing_failed(const std::string& error) {
    _set_status("状態: 画像処理エラー", "red");
    if (processing_failures_.failed())
        console_line("画像処理エラー: " + error);
}

// Gives for example "29.8 | フレーム欠落: 3", or just "29.8" without drops. Waiting for a clear sensor
// outranks the warm-up, which is measured by the frame's own time. With neither a measurement nor
// a preview the status stays as it is.
void Wheel::_frame_status(double time, double fps_value) {
    // The rate, then the drops once there are any.
    const std::string rate =
        format_fixed(fps_value, 1) + (dropped_ > 0 ? " | " + drops_text(dropped_) : "");
    if (measuring_) {
        const CountingFields& f = counting();
        if (f.wait_for_clear) {
            _set_status("状態: 待機中(クリア待ち)... | FPS: " + rate, "orange");
        } else if (time - f.warmup_start_time < WARMUP_S) {
            _set_status("状態: 準備中... | FPS: " + rate, "orange");
        } else {
            _set_status("状態: 測定中 | FPS: " + rate, "green");
        }
    } else if (previewing_) {
        _set_status("状態: 調整中 | FPS: " + rate, "cyan");
    }
}

void Wheel::_set_status(std::string text, std::string colour) {
    status_ = {std::move(text), std::move(colour)};
}

}  // namespace velkarin
