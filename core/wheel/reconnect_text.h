#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/wheel/reconnect_controller.h"

namespace velkarin {

// The texts that automatic reconnection shows and prints, in UTF-8. Pure functions.

// Over the last picture while an outage lasts.
inline constexpr const char* OUTAGE_NOTICE = "接続が切れました — 再接続を待っています";
// In place of the picture while a measurement that never had one waits for its camera.
inline constexpr const char* NO_PICTURE_YET_TEXT = "接続できません — 再接続を待っています";

// Console lines: the loss with the capture worker's reason (line breaks become blanks), the
// start of try `attempt`, and the end of an outage of `seconds` (whole seconds, rounded).
std::string connection_lost_line(std::string_view reason);
// The console line of a camera that failed before its first picture of a measurement that is
// retried all the same (one the program started): the reason as above.
std::string connection_failed_line(std::string_view reason);
std::string retry_line(int attempt);
std::string reconnected_line(double seconds);

// Status lines: waiting for try `attempt`, due at `retry_at` (local time of day); try
// `attempt` running.
std::string waiting_status(int attempt, std::chrono::system_clock::time_point retry_at);
std::string trying_status(int attempt);

// The end of the stopped status line after a measurement with outages: their number and their
// total length in whole minutes (of the rounded seconds, rounded down); empty without outages.
std::string outage_suffix(const OutageSummary& summary);

}  // namespace velkarin
