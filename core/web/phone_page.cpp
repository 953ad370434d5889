/*
 * Runs the page's server and keeps the feed it reads in step with the wheel. The token, nights and
 * history enter the feed before the server exists, so its first request already finds them. While
 * the server is off, history waits for the next start, but nights once loaded go on collecting
 * minutes. Published history and nights are new shared objects, replaced rather than edited, so a
 * reader holding an old one is undisturbed.
 */
#include "core/web/phone_page.h"

#include <algorithm>

#include "core/activity/activity_log.h"
#include "core/common/console.h"
#include "core/web/web_token.h"
#include "core/wheel/wheel.h"

namespace velkarin {

namespace {

// A token as make_web_token makes them; anything else in the store is replaced.
bool is_web_token(const std::string& text) {
    return text.size() == WEB_TOKEN_LENGTH && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

}  // namespace

PhonePage::PhonePage(Wheel& wheel, CredentialStore& token_store,
                     std::filesystem::path activity_file, TokenMaker make_token)
    : wheel_(wheel),
      store_(token_store),
      activity_file_(std::move(activity_file)),
      make_token_(make_token ? std::move(make_token) : TokenMaker(make_web_token)),
      feed_([&wheel] { return wheel.snapshot(); }, "") {
    wheel_.add_observer(*this);
}

PhonePage::~PhonePage() {
    // The server goes first, while the feed it answers from still exists.
    server_.reset();
    wheel_.remove_observer(*this);
}

void PhonePage::apply(bool enabled, const std::string& saved_address, int port,
                      const std::vector<Ipv4Address>& addresses) {
    if (!enabled) {
        server_.reset();
        failure_.clear();
        return;
    }
    const WebAddressChoice choice = resolve_web_address(saved_address, addresses);
    if (choice.gone)
        console_line("スマホ表示: 保存されたアドレス " + saved_address +
                     " がこのコンピューターにないため、すべてのアドレスで公開します");
    // After a failed start `server_` is empty, so applying the same settings tries again. `port_`
    // holds the port asked for, not the one the server reports.
    if (server_ && choice.address == address_ && port == port_)
        return;
    // The old server lets go of its port before a new one takes it.
    server_.reset();
    address_ = choice.address;
    port_ = port;
    feed_.set_token(token());
    _load_nights();
    _publish_history();
    try {
        server_ = std::make_unique<PhoneServer>(
            feed_, PhoneServerAddress{address_, static_cast<std::uint16_t>(port)});
        failure_.clear();
        console_line("スマホ表示: http://" + link_host(address_, addresses) + ":" +
                     std::to_string(server_->port()) + "/ (トークン付きのURLは設定画面に表示)");
    } catch (const PhoneServerError& error) {
        failure_ = phone_server_error_text(error);
        console_line(failure_);
    }
}

const std::string& PhonePage::token() {
    if (!token_)
        _load_token();
    return *token_;
}

bool PhonePage::token_kept() {
    // Loading the token is what sets `token_kept_`; without this call the answer could be its
    // initial false.
    token();
    return token_kept_;
}

void PhonePage::renew_token() {
    // With `token_` set, a later token() does not read the store. The new token takes effect even
    // when the write below fails.
    token_ = make_token_();
    std::string error;
    token_kept_ = store_.write_password(*token_, error);
    feed_.set_token(*token_);
}

void PhonePage::_load_token() {
    const CredentialStore::ReadResult read = store_.read_password();
    // A stored text of the wrong form falls through and a new token is made in its place.
    if (read.status == CredentialStore::ReadStatus::Found && is_web_token(read.password)) {
        token_ = read.password;
        token_kept_ = true;
        return;
    }
    token_ = make_token_();
    std::string error;
    // The && skips the write when the store was unreachable; otherwise the write's result decides.
    token_kept_ = read.status != CredentialStore::ReadStatus::Unreachable &&
                  store_.write_password(*token_, error);
}

void PhonePage::_publish_history() {
    const nlohmann::ordered_json& list = wheel_.history().history_list;
    if (history_ && *history_ == list)
        return;
    history_ = std::make_shared<const nlohmann::ordered_json>(list);
    feed_.set_history(history_);
}

void PhonePage::_load_nights() {
    if (!nights_) {
        // Set before the read and kept if it fails, so the log is read at most once per page;
        // later minutes come through minutes_closed().
        nights_.emplace();
        ActivityReadStats stats;
        std::string error;
        if (!read_activity_log(
                activity_file_, [this](const ActivityLine& line) { nights_->add(line); }, stats,
                error))
            console_line("スマホ表示: 活動ログを読めません (" + error + ")");
    }
    feed_.set_nights(std::make_shared<const NightMap>(nights_->nights()));
}

void PhonePage::stopped(const StoppedRecord& /*record*/) {
    if (server_)
        _publish_history();
}

void PhonePage::checkpointed() {
    if (server_)
        _publish_history();
}

void PhonePage::minutes_closed(const std::vector<ActivityMinute>& minutes) {
    // Before the first load there is nothing to add to; that load takes its minutes from the log.
    if (!nights_)
        return;
    for (const ActivityMinute& minute : minutes) {
        // The same reading as the log's: a minute counts on the night its line names.
        ActivityLine line;
        if (parse_activity_line(activity_line_text(minute), line))
            nights_->add(line);
    }
    // Published once after the whole batch, since each publication copies all the nights.
    if (server_)
        feed_.set_nights(std::make_shared<const NightMap>(nights_->nights()));
}

}  // namespace velkarin
