#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/web/phone_feed.h"

struct MHD_Daemon;

namespace velkarin {

class PhoneRequestHandler;

// Where the phone server listens.
struct PhoneServerAddress {
    std::string ipv4 = "0.0.0.0";  // an IPv4 address as text; "0.0.0.0" for every interface
    std::uint16_t port = 0;        // 0: a free port the system picks
};

// Why the phone server did not start. what() is the reason as the system gives it.
class PhoneServerError : public std::runtime_error {
public:
    enum class Kind {
        PortInUse,  // another program listens on the port
        Other,      // an address that is no IPv4 address, a bind refused, no resources
    };
    PhoneServerError(Kind kind, std::uint16_t port, const std::string& reason)
        : std::runtime_error(reason), kind(kind), port(port) {}
    const Kind kind;
    const std::uint16_t port;
};

// "スマホ表示を開始できません: ポート {port} は使用中です". Pure.
std::string port_in_use_text(std::uint16_t port);
// The line that tells the user why the server did not start: port_in_use_text for a port in
// use, else "スマホ表示を開始できません: " and the reason. Pure.
std::string phone_server_error_text(const PhoneServerError& error);

// The phone page's HTTP server: a read-only page and its JSON API (described in README), for a
// browser on the home network that holds the feed's token. It serves only what the feed holds
// and reads nothing else (no file). One thread of its own polls every connection: at most
// CONNECTION_LIMIT at once (MAX_PER_ADDRESS from one address; more wait in the listen queue or
// are closed), each closed after IDLE_TIMEOUT_S without a byte; requests whose headers pass
// MAX_HEADER_BYTES, with a body, or other than GET and HEAD are refused. Ten failed token checks
// within a minute block the address for a minute (FailureCounter). Nothing it does is printed
// or logged.
class PhoneServer {
public:
    static constexpr unsigned CONNECTION_LIMIT = 16;
    static constexpr unsigned MAX_PER_ADDRESS = 8;
    static constexpr unsigned IDLE_TIMEOUT_S = 5;
    static constexpr std::size_t MAX_HEADER_BYTES = 8 * 1024;
    // The name of the cookie that carries the token.
    static constexpr const char* COOKIE_NAME = "velkarin_token";

    // Listens on `address` and serves from `feed`, which must outlive the server. Throws
    // PhoneServerError when it cannot listen there; then nothing runs. Called on the GUI
    // thread.
    PhoneServer(const PhoneFeed& feed, const PhoneServerAddress& address);
    // Stops serving: the server's thread ends and every connection and the listening socket
    // are closed before it returns.
    ~PhoneServer();
    PhoneServer(const PhoneServer&) = delete;
    PhoneServer& operator=(const PhoneServer&) = delete;

    // The port it listens on (the system's pick when 0 was asked for).
    std::uint16_t port() const { return port_; }

private:
    std::unique_ptr<PhoneRequestHandler> handler_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace velkarin
