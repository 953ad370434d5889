/*
 * Hands published values from one thread to another. Setters exchange a pointer or the token under
 * the mutex, and readers copy the pointer under it, then read without the lock. A reader's copy
 * keeps its value alive after a later set.
 */
#include "core/web/phone_feed.h"

#include "core/web/web_token.h"

namespace velkarin {

namespace {

std::shared_ptr<const nlohmann::ordered_json> empty_list() {
    static const auto list =
        std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::array());
    return list;
}

std::shared_ptr<const NightMap> no_nights() {
    static const auto nights = std::make_shared<const NightMap>();
    return nights;
}

}  // namespace

PhoneFeed::PhoneFeed(SnapshotSource now, std::string token)
    : now_(std::move(now)),
      history_(empty_list()),
      nights_(no_nights()),
      token_(std::move(token)) {}

void PhoneFeed::set_history(std::shared_ptr<const nlohmann::ordered_json> history) {
    if (!history)
        history = empty_list();
    const std::scoped_lock lock(mutex_);
    // The old list moves into the parameter, which outlives the lock, so any freeing happens after
    // the mutex is released.
    history_.swap(history);
}

void PhoneFeed::set_nights(std::shared_ptr<const NightMap> nights) {
    if (!nights)
        nights = no_nights();
    const std::scoped_lock lock(mutex_);
    nights_.swap(nights);
}

void PhoneFeed::set_token(std::string token) {
    const std::scoped_lock lock(mutex_);
    token_.swap(token);
}

std::shared_ptr<const WheelSnapshot> PhoneFeed::now() const {
    // The source is const after construction, so it is called without the mutex.
    return now_();
}

std::shared_ptr<const nlohmann::ordered_json> PhoneFeed::history() const {
    const std::scoped_lock lock(mutex_);
    return history_;
}

std::shared_ptr<const NightMap> PhoneFeed::nights() const {
    const std::scoped_lock lock(mutex_);
    return nights_;
}

bool PhoneFeed::token_matches(std::string_view candidate) const {
    // Held through the comparison, so set_token cannot change the string midway.
    const std::scoped_lock lock(mutex_);
    return same_token(candidate, token_);
}

}  // namespace velkarin
