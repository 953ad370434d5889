#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/activity/chart_data.h"
#include "core/wheel/wheel.h"

namespace velkarin {

// The activity nights by their first day, as ActivityNights::nights holds them.
using NightMap = std::map<CalendarDay, NightActivity>;

// What the phone page may show, as the GUI thread publishes it: immutable values that the
// server's thread reads without touching anything else of the program (no file, no QObject).
// The setters run on the GUI thread; the readers on any thread (the server's). Each reader
// hands out the value last set, whole: a swap of shared pointers under a mutex.
class PhoneFeed {
public:
    // The wheel's newest snapshot; the server calls it on its thread, so it must be safe there
    // (Wheel::snapshot is).
    using SnapshotSource = std::function<std::shared_ptr<const WheelSnapshot>()>;

    // `now` must be set. `token` is the one the page accepts (empty: none is accepted). The
    // history starts as an empty list, the nights as none.
    PhoneFeed(SnapshotSource now, std::string token);
    PhoneFeed(const PhoneFeed&) = delete;
    PhoneFeed& operator=(const PhoneFeed&) = delete;

    // The history list as the history file holds it (newest first), after each change. Null
    // counts as an empty list.
    void set_history(std::shared_ptr<const nlohmann::ordered_json> history);
    // The activity nights, renewed each minute. Null counts as none.
    void set_nights(std::shared_ptr<const NightMap> nights);
    // A new token: from this call on the old one (in links and cookies) is refused.
    void set_token(std::string token);

    // The wheel's snapshot now (from the source given at construction).
    std::shared_ptr<const WheelSnapshot> now() const;
    // Never null.
    std::shared_ptr<const nlohmann::ordered_json> history() const;
    std::shared_ptr<const NightMap> nights() const;
    // Whether `candidate` is the token now (same_token: in a time that does not tell where a
    // wrong one differs).
    bool token_matches(std::string_view candidate) const;

private:
    const SnapshotSource now_;
    mutable std::mutex mutex_;
    std::shared_ptr<const nlohmann::ordered_json> history_;
    std::shared_ptr<const NightMap> nights_;
    std::string token_;
};

}  // namespace velkarin
