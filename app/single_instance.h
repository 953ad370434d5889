#pragma once

#include <cstdint>

namespace velkarin {

// The single-instance guard: a TCP socket bound to 127.0.0.1 on a fixed port, never
// listening. Holding the binding is the whole lock; the operating system frees it with the
// process however that ends. No address-reuse option is set, so a second binding fails.
class SingleInstanceGuard {
public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Creates and binds the socket. False when that fails for any reason: another copy (or
    // another program) holds the port.
    bool acquire(std::uint16_t port);
    // Closes the socket; failures are ignored.
    void release();
    bool held() const { return handle_ != kNoSocket; }

private:
#ifdef _WIN32
    using Handle = std::uintptr_t;
    static constexpr Handle kNoSocket = ~Handle{0};
#else
    using Handle = int;
    static constexpr Handle kNoSocket = -1;
#endif
    Handle handle_ = kNoSocket;
};

}  // namespace velkarin
