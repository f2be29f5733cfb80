#include "fakes/github/loopback_connect_proxy.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qf::fakes {

namespace {

class Socket {
public:
    explicit Socket(int fd)
        : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

LoopbackConnectProxy::LoopbackConnectProxy(std::map<std::string, int> routes)
    : routes_(std::move(routes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("connect proxy: " + reason);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackConnectProxy::~LoopbackConnectProxy() {
    ::close(wake_[1]); // every poll on wake_[0] now reports the end
    acceptor_.join();
    for (auto& connection : connections_) {
        connection.join();
    }
    ::close(wake_[0]);
    ::close(listener_);
}

std::string LoopbackConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackConnectProxy::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, client] { serve(client); });
        }
    }
}

void LoopbackConnectProxy::serve(int clientFD) {
    Socket client(clientFD);
    // The request head: "CONNECT host:port HTTP/1.1" and headers, up to an empty line.
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{client.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0 || fds[1].revents != 0) {
            return;
        }
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0 || head.size() > 65536) {
            return;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    const size_t headEnd = head.find("\r\n\r\n") + 4;
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t space = line.find(' ');
    const size_t space2 = line.find(' ', space + 1);
    const std::string method = line.substr(0, space);
    const std::string target =
        space == std::string::npos ? std::string() : line.substr(space + 1, space2 - space - 1);
    const auto route = routes_.find(target);
    if (method != "CONNECT" || route == routes_.end()) {
        static const char refused[] =
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client.get(), refused, sizeof refused - 1);
        return;
    }
    Socket upstream(connectLoopback(route->second));
    if (upstream.get() < 0) {
        static const char failed[] =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client.get(), failed, sizeof failed - 1);
        return;
    }
    static const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!sendAll(client.get(), established, sizeof established - 1) ||
        !sendAll(upstream.get(), head.data() + headEnd, head.size() - headEnd)) {
        return;
    }

    // Relay both ways; an end of stream on one side is passed on as a half-close.
    bool clientOpen = true;
    bool upstreamOpen = true;
    while (clientOpen || upstreamOpen) {
        pollfd fds[3] = {{client.get(), static_cast<short>(clientOpen ? POLLIN : 0), 0},
                         {upstream.get(), static_cast<short>(upstreamOpen ? POLLIN : 0), 0},
                         {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[2].revents != 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int from = i == 0 ? client.get() : upstream.get();
            const int to = i == 0 ? upstream.get() : client.get();
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n > 0 && sendAll(to, buffer, static_cast<size_t>(n))) {
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n != 0) { // a failed read or write ends the tunnel
                return;
            }
            ::shutdown(to, SHUT_WR);
            (i == 0 ? clientOpen : upstreamOpen) = false;
        }
    }
}

} // namespace qf::fakes
