#include "fakes/raw_tls_server.h"

#include "fakes/tls_test_server.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qf::fakes {
namespace {

SSL_CTX* context(void* p) {
    return static_cast<SSL_CTX*>(p);
}

// The Content-Length of a request head, 0 when it has none.
size_t contentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    return std::stoul(lower.substr(at + 17));
}

} // namespace

RawTLSServer::RawTLSServer(std::vector<std::string> hostNames, const TestCertificateAuthority& ca)
    : caPath_(ca.caPath())
    , response_("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") {
    const TestCertificate certificate = ca.issue(hostNames);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    context_ = ctx;
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(ctx, certificate.certificatePath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, certificate.privateKeyPath.c_str(), SSL_FILETYPE_PEM) !=
            1) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("raw TLS server: certificate or key not accepted");
    }

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        SSL_CTX_free(ctx);
        throw std::runtime_error("raw TLS server: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawTLSServer::~RawTLSServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context(context_));
}

void RawTLSServer::setResponse(std::string raw) {
    std::lock_guard lock(mutex_);
    response_ = std::move(raw);
}

std::vector<RawRequest> RawTLSServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawTLSServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::string RawTLSServer::connectTo(const std::string& host, int fromPort) const {
    return connectToEntry(host, fromPort, port_);
}

void RawTLSServer::serve() {
    while (!stopping_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) {
            continue;
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            serveConnection(socket);
            ::close(socket);
        }
    }
}

void RawTLSServer::serveConnection(int socket) {
    // A client that stalls must not hang the server (and the test that stops it).
    timeval limit{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context(context_));
    SSL_set_fd(ssl, socket);
    if (SSL_accept(ssl) == 1) {
        std::string received;
        char buffer[16384];
        size_t headEnd = std::string::npos;
        size_t wanted = 0;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = received.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    headEnd += 4;
                    wanted = headEnd + contentLength(received.substr(0, headEnd));
                }
            }
            if (headEnd != std::string::npos && received.size() >= wanted) {
                break;
            }
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        if (headEnd != std::string::npos && received.size() >= wanted) {
            std::string response;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({received.substr(0, headEnd), received.substr(headEnd)});
                response = response_;
            }
            SSL_write(ssl, response.data(), static_cast<int>(response.size()));
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
}

} // namespace qf::fakes
