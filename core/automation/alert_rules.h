#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velkarin {

// The alerts' settings as saved.
struct AlertSettings {
    int no_picture_min = 10;  // alert_no_picture_min, 0-1440; 0: never
    int no_turn_h = 3;        // alert_no_turn_h, 0-48; 0: never
    bool summary = true;      // alert_summary

    bool operator==(const AlertSettings&) const = default;
};

// When one wheel's alerts are due, and their texts; a notifier elsewhere only shows them.
// Times are seconds on the counting clock (never stepping back), the wall time only names an
// entry's time. One object per wheel, on the GUI thread; events outside a measurement are
// ignored.
//
// - The picture missing for no_picture_min minutes during a measurement (lost, or not there
//   yet since the start): "カメラの映像が{N}分間途切れています", once per outage. When it comes
//   back after that alert: "カメラの映像が戻りました (切断時間 {m}分)", m the outage's minutes
//   rounded to the nearest.
// - No entry for no_turn_h hours of silence: time with a picture, less the warm-up after each
//   first picture of a start or of a return (an outage pauses the silence, an entry ends it):
//   "ホイールが{N}時間回っていません (最後の回転 {MM/DD HH:MM})" with the last entry's local time,
//   or "ホイールが{N}時間回っていません (開始から回転なし)"; once per silence.
// - At the stop of a measurement that lasted SUMMARY_MIN_S or more, with the summary on: the
//   night's summary line.
// A settings change applies to the outage and the silence under way, measured from their
// beginnings; an alert already given stays in force until its outage or silence ends.
class AlertRules {
public:
    using WallTime = std::chrono::system_clock::time_point;
    static constexpr double SUMMARY_MIN_S = 600.0;

    // `warmup_s`: how long counting waits after a first picture (the wheel's WARMUP_S).
    AlertRules(AlertSettings settings, double warmup_s);

    // A saved change of the settings.
    void settings_changed(AlertSettings settings);

    // A measurement starts: the picture counts as missing until its first one, the silence
    // and the last entry are forgotten.
    void measurement_started(double now_s);
    // The first picture of the start or after an outage (later calls while the picture is
    // there change nothing). The return's text when the outage's alert was given.
    std::optional<std::string> picture_arrived(double now_s);
    // The measurement's picture is lost.
    void picture_lost(double now_s);
    // An entry was counted at `now_s`, at `wall` on the wall clock.
    void entry_counted(double now_s, WallTime wall);
    // About once a second: the alerts that have become due since the previous call.
    std::vector<std::string> due(double now_s);
    // The measurement stops: its alerts end. The summary line to give, if any.
    std::optional<std::string> measurement_stopped(double now_s, const std::string& summary);

    // The no-picture and no-turn alerts given whose outage or silence goes on, in that order.
    std::vector<std::string> in_force() const;

private:
    // Adds the silence since the previous call up to `now_s`.
    void _count_silence(double now_s);

    AlertSettings settings_;
    double warmup_s_;
    bool measuring_ = false;
    double started_s_ = 0.0;
    std::optional<double> missing_since_s_;  // set while the picture is missing
    std::optional<std::string> no_picture_alert_;
    double warm_until_s_ = 0.0;
    double counted_to_s_ = 0.0;  // the silence is counted up to this time
    double silence_s_ = 0.0;
    std::optional<WallTime> last_entry_;
    std::optional<std::string> no_turn_alert_;
};

}  // namespace velkarin
