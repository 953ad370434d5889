#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkarin {

// The single-instance guard: a TCP socket bound to 127.0.0.1 on a fixed port. Holding the
// binding is the whole lock; the operating system frees it with the process however that ends.
// No address-reuse option is set, so a second binding fails. The socket also listens: a later
// copy connects to it and sends SHOW_REQUEST, which ShowRequestServer (on a duplicate of the
// socket) answers by bringing the window forward.
// Taken by main() before anything reads a file; GUI thread only.
class SingleInstanceGuard {
public:
#ifdef _WIN32
    using Handle = std::uintptr_t;
    static constexpr Handle kNoSocket = ~Handle{0};
#else
    using Handle = int;
    static constexpr Handle kNoSocket = -1;
#endif

    enum class Outcome {
        Held,    // this process holds the port now
        InUse,   // another copy, or another program, holds the port
        Failed,  // the socket could not be made or bound for another reason
    };

    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Creates, binds and listens on the socket; Held at once when already held. On Failed,
    // error() tells why (the operating system's description). Connections that come before
    // anyone accepts them wait in the socket's queue.
    Outcome acquire(std::uint16_t port);
    // A second handle to the held socket, owned (and closed) by the caller: the server that
    // accepts later copies' requests takes it, while the guard keeps its own, so the port stays
    // taken until both are closed. kNoSocket, with error(), when nothing is held or the system
    // refuses.
    Handle duplicate();
    // Closes a handle from duplicate() that nobody took over.
    static void close_handle(Handle handle);
    // Closes the socket; failures are ignored.
    void release();
    bool held() const {
        return handle_ != kNoSocket;
    }
    const std::string& error() const {
        return error_;
    }

private:
    Handle handle_ = kNoSocket;
    std::string error_;
};

// Makes a connection accepted on the guard's socket end with a reset whenever it is closed, by
// the server or by the end of the process: a normal close from this side would hold the port
// in TIME_WAIT for a minute, and no copy of the program could take the guard meanwhile. Called
// by the server for each connection it accepts; failures are ignored.
void reset_on_close(SingleInstanceGuard::Handle connection);

// What a later copy sends to the copy that holds the guard: bring your window forward.
inline constexpr std::string_view SHOW_REQUEST = "velkarin:show\n";

// What the bytes a connection has sent so far amount to. Pure; ShowRequestServer checks each
// connection's bytes with it as they come.
enum class RequestCheck {
    Incomplete,  // a beginning of SHOW_REQUEST, or nothing yet
    Show,        // exactly SHOW_REQUEST
    Rejected,    // anything else: other bytes, or more than the request
};
RequestCheck check_request(std::string_view received);

// Sends SHOW_REQUEST to 127.0.0.1:`port` and closes the connection, waiting at most `timeout`
// for the connection; the request itself goes without waiting. False when it could not (nobody
// listens, the listener does not take the connection). Called by main() of a copy that found the
// guard taken, just before it ends; any thread.
bool send_show_request(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace velkarin
