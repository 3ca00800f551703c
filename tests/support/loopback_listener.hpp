#pragma once

// A listening TCP socket on 127.0.0.1 at a free port, for test peers that speak raw bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace test_support {

struct LoopbackListener {
    int socket = -1;
    std::uint16_t port = 0;
};

// Throws when no socket can be bound: a test without its peer cannot go on.
inline LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener listener;
    listener.socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener.socket < 0 ||
        ::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.socket, backlog) != 0 ||
        ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener.socket >= 0) ::close(listener.socket);
        throw std::runtime_error("no loopback socket to listen on");
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

}  // namespace test_support
