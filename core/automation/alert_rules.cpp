/*
 * Turns the events of one wheel's measurement into alert texts, working only from the times passed
 * in. Events that bear on the silence first bring its count up to their time through
 * _count_silence and then change the state that count depends on. Each stored alert text is both
 * the alert in force and the mark that keeps due from giving it again.
 */
#include "core/automation/alert_rules.h"

#include <algorithm>
#include <cmath>

#include "core/common/local_time.h"

namespace velkarin {

AlertRules::AlertRules(AlertSettings settings, double warmup_s)
    : settings_(settings), warmup_s_(warmup_s) {}

void AlertRules::settings_changed(AlertSettings settings) {
    settings_ = settings;
}

void AlertRules::measurement_started(double now_s) {
    measuring_ = true;
    started_s_ = now_s;
    // Missing from the start, so a camera that never delivers is alerted too: with 10 minutes set,
    // at 600 s.
    missing_since_s_ = now_s;
    no_picture_alert_.reset();
    warm_until_s_ = now_s;
    counted_to_s_ = now_s;
    silence_s_ = 0.0;
    last_entry_.reset();
    no_turn_alert_.reset();
}

std::optional<std::string> AlertRules::picture_arrived(double now_s) {
    if (!measuring_ || !missing_since_s_)
        return std::nullopt;
    // Must run while missing_since_s_ is still set: it then moves counted_to_s_ past the outage
    // without adding it to the silence.
    _count_silence(now_s);
    const double outage_s = now_s - *missing_since_s_;
    missing_since_s_.reset();
    warm_until_s_ = now_s + warmup_s_;
    if (!no_picture_alert_)
        return std::nullopt;
    no_picture_alert_.reset();
    // An outage of 750 s is 12.5 minutes, which lround makes 13.
    return "カメラの映像が戻りました (切断時間 " + std::to_string(std::lround(outage_s / 60.0)) +
           "分)";
}

void AlertRules::picture_lost(double now_s) {
    if (!measuring_ || missing_since_s_)
        return;
    // The time with a picture is counted up to here before the outage pauses it.
    _count_silence(now_s);
    missing_since_s_ = now_s;
}

void AlertRules::entry_counted(double now_s, WallTime wall) {
    if (!measuring_)
        return;
    _count_silence(now_s);
    silence_s_ = 0.0;
    last_entry_ = wall;
    no_turn_alert_.reset();
}

std::vector<std::string> AlertRules::due(double now_s) {
    std::vector<std::string> alerts;
    if (!measuring_)
        return alerts;
    _count_silence(now_s);
    if (settings_.no_picture_min > 0 && missing_since_s_ && !no_picture_alert_ &&
        now_s - *missing_since_s_ >= settings_.no_picture_min * 60.0) {
        no_picture_alert_ =
            "カメラの映像が" + std::to_string(settings_.no_picture_min) + "分間途切れています";
        alerts.push_back(*no_picture_alert_);
    }
    if (settings_.no_turn_h > 0 && !no_turn_alert_ && silence_s_ >= settings_.no_turn_h * 3600.0) {
        const std::string since =
            last_entry_ ? "最後の回転 " + format_local_time(*last_entry_, "%m/%d %H:%M")
                        : std::string("開始から回転なし");
        no_turn_alert_ = "ホイールが" + std::to_string(settings_.no_turn_h) +
                         "時間回っていません (" + since + ")";
        alerts.push_back(*no_turn_alert_);
    }
    return alerts;
}

std::optional<std::string> AlertRules::measurement_stopped(double now_s,
                                                           const std::string& summary) {
    if (!measuring_)
        return std::nullopt;
    measuring_ = false;
    missing_since_s_.reset();
    no_picture_alert_.reset();
    no_turn_alert_.reset();
    if (settings_.summary && now_s - started_s_ >= SUMMARY_MIN_S && !summary.empty())
        return summary;
    return std::nullopt;
}

std::vector<std::string> AlertRules::in_force() const {
    std::vector<std::string> alerts;
    for (const std::optional<std::string>* alert : {&no_picture_alert_, &no_turn_alert_}) {
        if (*alert)
            alerts.push_back(**alert);
    }
    return alerts;
}

void AlertRules::_count_silence(double now_s) {
    if (measuring_ && !missing_since_s_) {
        // With a picture at 100 s and a 5 s warm-up, a call at 103 s adds nothing and one at 106 s
        // adds 106 - 105 = 1 s.
        const double from = std::max(counted_to_s_, warm_until_s_);
        if (now_s > from)
            silence_s_ += now_s - from;
    }
    // Moves on even when nothing was added, so that time in an outage is not added later.
    counted_to_s_ = std::max(counted_to_s_, now_s);
}

}  // namespace velkarin
