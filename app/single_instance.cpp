/*
 * Takes and gives up a loopback port as a lock, with one branch for Winsock and one for POSIX
 * sockets. handle_ is set only once bind() has succeeded, so held() means that the port is bound.
 */
#include "single_instance.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velkarin {

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

bool SingleInstanceGuard::acquire(std::uint16_t port) {
    // A repeated call keeps the existing binding and succeeds, even if it names a different port.
    if (held())
        return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    // Without this option Windows lets another process bind the same address after all.
    BOOL exclusive = TRUE;
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0 ||
        bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return false;
    }
    handle_ = static_cast<Handle>(s);
#else
    // SOCK_CLOEXEC keeps a program started through exec from inheriting the socket, which would
    // hold the port after this process ends.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return false;
    }
    handle_ = s;
#endif
    return true;
}

void SingleInstanceGuard::release() {
    if (!held())
        return;
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(handle_));
#else
    close(handle_);
#endif
    // Makes a second release harmless: the destructor after an explicit release() finds nothing
    // held and can't close a descriptor number that has since been reused.
    handle_ = kNoSocket;
}

}  // namespace velkarin
