/*
 * Builds the Japanese console and status texts of automatic reconnection from plain values;
 * lengths of time pass through whole_seconds() first, so minutes and seconds come from one rounded
 * number.
 */
#include "core/wheel/reconnect_text.h"

#include <algorithm>
#include <cmath>

#include "core/common/local_time.h"

namespace velkarin {

namespace {

// Rounds to the nearest second, halves upwards, and turns a negative length into 0.
long long whole_seconds(double seconds) {
    return std::max(0LL, std::llround(seconds));
}

}  // namespace

namespace {

// `head` and the reason on one line: its line breaks become blanks.
std::string reason_line(std::string head, std::string_view reason) {
    for (const char c : reason)
        head += (c == '\n' || c == '\r') ? ' ' : c;
    return head;
}

}  // namespace

std::string connection_lost_line(std::string_view reason) {
    return reason_line("接続が切れました: ", reason);
}

std::string connection_failed_line(std::string_view reason) {
    return reason_line("接続できません: ", reason);
}

std::string retry_line(int attempt) {
    return "再接続を試みます (" + std::to_string(attempt) + "回目)";
}

std::string reconnected_line(double seconds) {
    // Rounding comes before the split: 119.6 s becomes 120 and reads 2分0秒, not 1分60秒.
    const long long s = whole_seconds(seconds);
    return "再接続しました: 切断時間 " + std::to_string(s / 60) + "分" + std::to_string(s % 60) +
           "秒";
}

std::string waiting_status(int attempt, std::chrono::system_clock::time_point retry_at) {
    return "状態: 再接続待ち (" + std::to_string(attempt) + "回目, " +
           format_local_time(retry_at, "%H:%M:%S") + "に再試行)";
}

std::string trying_status(int attempt) {
    return "状態: 再接続中... (" + std::to_string(attempt) + "回目)";
}

std::string outage_suffix(const OutageSummary& summary) {
    if (summary.outages == 0)
        return {};
    // The same rounding applies here: 119.4 s shows as 1分, 119.6 s as 2分.
    return " | 切断 " + std::to_string(summary.outages) + "回 (合計 " +
           std::to_string(whole_seconds(summary.seconds) / 60) + "分)";
}

}  // namespace velkarin
