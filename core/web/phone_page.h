#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/activity/chart_data.h"
#include "core/settings/credential_store.h"
#include "core/web/phone_feed.h"
#include "core/web/phone_link.h"
#include "core/web/phone_server.h"
#include "core/web/web_address.h"

namespace velkarin {

class Wheel;

// The phone page of one wheel: its token in the credential store, its server while it is
// switched on, and what the server may show, published from the wheel (the snapshot as the
// wheel publishes it, the history after each change, the activity nights each minute). Built
// by the main window; every member runs on the GUI thread, and the server reads only the
// published values.
class PhonePage : public PhoneLink, private WheelObserver {
public:
    // Makes a token; tests pass their own.
    using TokenMaker = std::function<std::string()>;

    // Watches `wheel` (which must outlive the page). The token is read from `token_store`
    // (which must outlive the page) when first needed; the activity log `activity_file` is
    // read when the server first starts.
    PhonePage(Wheel& wheel, CredentialStore& token_store, std::filesystem::path activity_file,
              TokenMaker make_token = {});
    ~PhonePage() override;
    PhonePage(const PhonePage&) = delete;
    PhonePage& operator=(const PhonePage&) = delete;

    // The saved settings: off stops the server; on starts it on the address that `saved_address`
    // names among this machine's `addresses` (see resolve_web_address: a saved address that is
    // gone gives every address and one console line) and `port`, or starts it again there when
    // it listens elsewhere or failed before. Each start prints
    // "スマホ表示: http://{host}:{port}/ (トークン付きのURLは設定画面に表示)" with the host that a
    // phone reaches it by (link_host), a failure its failure line.
    void apply(bool enabled, const std::string& saved_address, int port,
               const std::vector<Ipv4Address>& addresses);

    // PhoneLink
    const std::string& token() override;
    bool token_kept() override;
    void renew_token() override;
    std::string failure() const override { return failure_; }

    // Whether the server listens now, and on which port.
    bool serving() const { return server_ != nullptr; }
    std::uint16_t port() const { return server_ ? server_->port() : 0; }

private:
    // WheelObserver: the history after a stop and at each checkpoint (the history window may
    // have changed it), the nights with each closed minute.
    void stopped(const StoppedRecord& record) override;
    void checkpointed() override;
    void minutes_closed(const std::vector<ActivityMinute>& minutes) override;

    // Reads the token, or makes one and keeps it in the store; a store that cannot be reached
    // leaves a token for this run.
    void _load_token();
    // Publishes the wheel's history when it differs from the one published.
    void _publish_history();
    // Reads the activity log into the nights once, then publishes them.
    void _load_nights();

    Wheel& wheel_;
    CredentialStore& store_;
    const std::filesystem::path activity_file_;
    TokenMaker make_token_;
    std::optional<std::string> token_;
    bool token_kept_ = false;
    PhoneFeed feed_;
    std::unique_ptr<PhoneServer> server_;
    std::string address_;
    int port_ = 0;
    std::string failure_;
    std::shared_ptr<const nlohmann::ordered_json> history_;
    std::optional<ActivityNights> nights_;
};

}  // namespace velkarin
