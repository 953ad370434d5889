#include "platform/single_instance.h"

#include <system_error>

#include "core/common/system_error_text.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velkarin {

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(std::uint16_t port) {
    if (held())
        return Outcome::Held;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
        const int code = WSAGetLastError();
        closesocket(s);
        if (code == WSAEADDRINUSE)
            return Outcome::InUse;
        error_ = error_code_text({code, std::system_category()});
        return Outcome::Failed;
    }
    handle_ = static_cast<Handle>(s);
#else
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error_ = errno_text(errno);
        return Outcome::Failed;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int code = errno;
        close(s);
        if (code == EADDRINUSE)
            return Outcome::InUse;
        error_ = errno_text(code);
        return Outcome::Failed;
    }
    handle_ = s;
#endif
    return Outcome::Held;
}

void SingleInstanceGuard::release() {
    if (!held())
        return;
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(handle_));
#else
    close(handle_);
#endif
    handle_ = kNoSocket;
}

}  // namespace velkarin
