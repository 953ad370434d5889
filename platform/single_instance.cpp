/*
 * Uses a listening loopback socket both as the lock of the single instance and as the way to reach
 * its holder. acquire() binds the port and keeps the handle; duplicate() hands out another one for
 * a server to accept on. A copy that finds the port taken calls send_show_request(), and the
 * accepting side judges the received bytes with check_request(). The Windows and POSIX branches
 * follow the same steps and differ in their error sources and handle types.
 */
#include "platform/single_instance.h"

#include <system_error>

#include "core/common/system_error_text.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velkarin {

namespace {

// Later copies that may wait for the server at once; more are refused by the system.
constexpr int kBacklog = 4;

// Port and address are stored in network byte order, hence htons and htonl.
sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(std::uint16_t port) {
    if (held())
        return Outcome::Held;
    const sockaddr_in address = loopback_address(port);
#ifdef _WIN32
    WSADATA data;
    if (const int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
        error_ = error_code_text({code, std::system_category()});
        return Outcome::Failed;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error_ = error_code_text({WSAGetLastError(), std::system_category()});
        return Outcome::Failed;
    }
    // Without this option Windows lets another process bind the same address after all.
    BOOL exclusive = TRUE;
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0 ||
        bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Read before closesocket(), which may replace the thread's last error.
        const int code = WSAGetLastError();
        closesocket(s);
        // A taken port is an expected outcome, so error() is left unchanged.
        if (code == WSAEADDRINUSE)
            return Outcome::InUse;
        error_ = error_code_text({code, std::system_category()});
        return Outcome::Failed;
    }
    if (listen(s, kBacklog) != 0) {
        error_ = error_code_text({WSAGetLastError(), std::system_category()});
        closesocket(s);
        return Outcome::Failed;
    }
    handle_ = static_cast<Handle>(s);
#else
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error_ = errno_text(errno);
        return Outcome::Failed;
    }
    // bind() is the test and the lock in one step, so two copies starting together cannot both
    // succeed.
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int code = errno;
        close(s);
        if (code == EADDRINUSE)
            return Outcome::InUse;
        error_ = errno_text(code);
        return Outcome::Failed;
    }
    if (listen(s, kBacklog) != 0) {
        error_ = errno_text(errno);
        close(s);
        return Outcome::Failed;
    }
    handle_ = s;
#endif
    return Outcome::Held;
}

SingleInstanceGuard::Handle SingleInstanceGuard::duplicate() {
    if (!held()) {
        error_ = "the guard holds no socket";
        return kNoSocket;
    }
#ifdef _WIN32
    // The description is made for one target process, here our own, and WSASocketW below turns it
    // into a second handle.
    WSAPROTOCOL_INFOW info;
    if (WSADuplicateSocketW(static_cast<SOCKET>(handle_), GetCurrentProcessId(), &info) != 0) {
        error_ = error_code_text({WSAGetLastError(), std::system_category()});
        return kNoSocket;
    }
    const SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                                   &info, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET) {
        error_ = error_code_text({WSAGetLastError(), std::system_category()});
        return kNoSocket;
    }
    return static_cast<Handle>(copy);
#else
    // Takes the lowest free descriptor and sets close-on-exec on it, since a duplicate does not
    // inherit that flag.
    const int copy = fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        error_ = errno_text(errno);
    return copy < 0 ? kNoSocket : copy;
#endif
}

void SingleInstanceGuard::close_handle(Handle handle) {
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(handle));
#else
    close(handle);
#endif
}

void SingleInstanceGuard::release() {
    if (!held())
        return;
    close_handle(handle_);
    // Marks the guard as empty, so a second release() or the destructor does not close a handle
    // number that may have been reused.
    handle_ = kNoSocket;
}

void reset_on_close(SingleInstanceGuard::Handle connection) {
    linger reset{};
    // Linger switched on with a time of zero makes the close drop unsent data and send a reset.
    reset.l_onoff = 1;
    reset.l_linger = 0;
#ifdef _WIN32
    setsockopt(static_cast<SOCKET>(connection), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&reset), sizeof reset);
#else
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
}

RequestCheck check_request(std::string_view received) {
    // Must come before the prefix test, since the whole request is also a prefix of itself and
    // would count as incomplete.
    if (received == SHOW_REQUEST)
        return RequestCheck::Show;
    // Nothing or "velk" is Incomplete; "velkarin!" is Rejected, and so is the 14-byte request with
    // one more byte, being longer than what it is compared with.
    return SHOW_REQUEST.starts_with(received) ? RequestCheck::Incomplete : RequestCheck::Rejected;
}

bool send_show_request(std::uint16_t port, std::chrono::milliseconds timeout) {
    const sockaddr_in address = loopback_address(port);
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    // Must not be negative: poll would then wait without limit.
    const int wait_ms = static_cast<int>(timeout.count());
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long non_blocking = 1;
    bool sent = false;
    // A non-blocking connect normally reports WSAEWOULDBLOCK while it is under way; the poll below
    // waits for its end.
    if (s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &non_blocking) == 0 &&
        (connect(s, target, sizeof address) == 0 || WSAGetLastError() == WSAEWOULDBLOCK)) {
        WSAPOLLFD connecting{};
        connecting.fd = s;
        connecting.events = POLLWRNORM;
        int failure = 0;
        int length = sizeof failure;
        // The order matters: the socket must be ready, SO_ERROR must show that the connect
        // succeeded, and only then is the request sent. A partial send counts as failure.
        sent =
            WSAPoll(&connecting, 1, wait_ms) == 1 && (connecting.revents & POLLWRNORM) &&
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) == 0 &&
            failure == 0 &&
            send(s, SHOW_REQUEST.data(), static_cast<int>(SHOW_REQUEST.size()), 0) ==
                static_cast<int>(SHOW_REQUEST.size());
    }
    if (s != INVALID_SOCKET)
        closesocket(s);
    // Balances the WSAStartup above; results are gathered in `sent` instead of returning early so
    // that each path gets here.
    WSACleanup();
    return sent;
#else
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return false;
    bool sent = false;
    if (connect(s, target, sizeof address) == 0 || errno == EINPROGRESS) {
        pollfd connecting{s, POLLOUT, 0};
        int ready;
        // A signal handler can interrupt the wait, which is no verdict on the connection, so the
        // poll is repeated.
        do
            ready = poll(&connecting, 1, wait_ms);
        while (ready < 0 && errno == EINTR);
        int failure = 0;
        socklen_t length = sizeof failure;
        // A failed connect can make the socket writable too, so SO_ERROR decides. MSG_NOSIGNAL
        // turns a connection closed by the peer into an error instead of a SIGPIPE that would end
        // the process.
        sent = ready == 1 && (connecting.revents & POLLOUT) &&
               getsockopt(s, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0 &&
               send(s, SHOW_REQUEST.data(), SHOW_REQUEST.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(SHOW_REQUEST.size());
    }
    close(s);
    return sent;
#endif
}

}  // namespace velkarin
