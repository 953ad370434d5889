#pragma once

#include <cstdint>
#include <string>

namespace velkarin {

// The single-instance guard: a TCP socket bound to 127.0.0.1 on a fixed port, never
// listening. Holding the binding is the whole lock; the operating system frees it with the
// process however that ends. No address-reuse option is set, so a second binding fails.
// Taken by main() before anything reads a file; GUI thread only.
class SingleInstanceGuard {
public:
    enum class Outcome {
        Held,    // this process holds the port now
        InUse,   // another copy, or another program, holds the port
        Failed,  // the socket could not be made or bound for another reason
    };

    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Creates and binds the socket; Held at once when already held. On Failed, error() tells
    // why (the operating system's description).
    Outcome acquire(std::uint16_t port);
    // Closes the socket; failures are ignored.
    void release();
    bool held() const { return handle_ != kNoSocket; }
    const std::string& error() const { return error_; }

private:
#ifdef _WIN32
    using Handle = std::uintptr_t;
    static constexpr Handle kNoSocket = ~Handle{0};
#else
    using Handle = int;
    static constexpr Handle kNoSocket = -1;
#endif
    Handle handle_ = kNoSocket;
    std::string error_;
};

}  // namespace velkarin
