#include "support/connect_calls.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>

namespace {

std::atomic<int> g_tcpConnectCalls{0};

bool isTcp(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

}  // namespace

// Found before the C library's by every caller in the process, Qt's included.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const Connect real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6) && isTcp(fd))
        ++g_tcpConnectCalls;
    return real(fd, address, length);
}

namespace korvex::test {

int tcpConnectCalls() {
    return g_tcpConnectCalls.load();
}

}  // namespace korvex::test
