// Preloaded (LD_PRELOAD) into the application under test: binding any socket to the guard's
// port 54321 fails with EACCES, as under a security policy that forbids the port. Every other
// binding goes through to the C library.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    if (address != nullptr && address->sa_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == 54321) {
        errno = EACCES;
        return -1;
    }
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    return next(fd, address, length);
}
