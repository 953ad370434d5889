// The single-instance guard's Windows sockets: the listening guard, its duplicate that the
// server accepts on, a later copy's request through it, and the port free again afterwards.
// Built only for Windows (cmake/windows-core) and run by scripts/test-windows under Wine; the
// server itself (Qt) is tested on Linux.

#ifndef _WIN32
#error "a Windows-only test: build it with cmake/windows-core"
#endif

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/single_instance.h"

using namespace std::chrono_literals;
using velkarin::SingleInstanceGuard;

namespace {

// A loopback port that nobody held a moment ago.
std::uint16_t free_loopback_port() {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    closesocket(s);
    WSACleanup();
    return ntohs(address.sin_port);
}

}  // namespace

TEST(GuardSocket, ARequestReachesTheDuplicateAndThePortIsFreeAfterwards) {
    const std::uint16_t port = free_loopback_port();
    SingleInstanceGuard guard;
    ASSERT_EQ(guard.acquire(port), SingleInstanceGuard::Outcome::Held) << guard.error();
    SingleInstanceGuard second;
    EXPECT_EQ(second.acquire(port), SingleInstanceGuard::Outcome::InUse);

    // Sent before anyone accepts: it waits in the queue.
    EXPECT_TRUE(velkarin::send_show_request(port, 1s));
    const SingleInstanceGuard::Handle copy = guard.duplicate();
    ASSERT_NE(copy, SingleInstanceGuard::kNoSocket) << guard.error();
    const SOCKET connection = accept(static_cast<SOCKET>(copy), nullptr, nullptr);
    ASSERT_NE(connection, INVALID_SOCKET);
    velkarin::reset_on_close(static_cast<SingleInstanceGuard::Handle>(connection));
    std::string received(velkarin::SHOW_REQUEST.size() + 1, '\0');
    std::size_t got = 0;
    for (int n;
         got < received.size() && (n = recv(connection, received.data() + got,
                                            static_cast<int>(received.size() - got), 0)) > 0;)
        got += static_cast<std::size_t>(n);
    received.resize(got);
    EXPECT_EQ(received, velkarin::SHOW_REQUEST);  // and then the end of the connection
    closesocket(connection);

    SingleInstanceGuard::close_handle(copy);
    guard.release();
    EXPECT_FALSE(velkarin::send_show_request(port, 1s));  // nobody listens
    SingleInstanceGuard next;
    EXPECT_EQ(next.acquire(port), SingleInstanceGuard::Outcome::Held) << next.error();
}
