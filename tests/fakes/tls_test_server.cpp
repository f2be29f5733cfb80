#include "fakes/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qf::fakes {

namespace {

// Shuts down this process's server-side connections on the port, so that handlers waiting for
// the next request on a kept-alive connection end now instead of after their time-out.
void shutDownConnections(const std::string& address, int port) {
    in_addr expected{};
    ::inet_pton(AF_INET, address.c_str(), &expected);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            local.sin_addr.s_addr == expected.s_addr) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

} // namespace

std::string connectToEntry(const std::string& host, int fromPort, int loopbackPort,
                           const std::string& address) {
    return host + ":" + std::to_string(fromPort) + ":" + address + ":" +
           std::to_string(loopbackPort);
}

TLSTestServer::TLSTestServer(std::vector<std::string> hostNames, const TestCertificateAuthority& ca)
    : hostNames_(std::move(hostNames))
    , caPath_(ca.caPath())
    , certificate_(ca.issue(hostNames_))
    , server_(std::make_unique<httplib::SSLServer>(certificate_.certificatePath.c_str(),
                                                   certificate_.privateKeyPath.c_str())) {
    if (!server_->is_valid()) {
        throw std::runtime_error("TLS test server: certificate or key not accepted");
    }
    // Answers leave at once rather than after the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // Like the real services, keep a connection for many requests (the library's default is 5).
    server_->set_keep_alive_max_count(1000);
}

TLSTestServer::~TLSTestServer() {
    stop();
}

void TLSTestServer::start(int port, const std::string& address) {
    if (thread_.joinable()) {
        throw std::logic_error("TLS test server: already started");
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 ||
        (ntohl(parsed.s_addr) >> 24) != 127) {
        throw std::invalid_argument("TLS test server: " + address + " is not a loopback address");
    }
    if (port == 0) {
        port_ = server_->bind_to_any_port(address);
        if (port_ <= 0) {
            throw std::runtime_error("TLS test server: cannot bind a port on " + address);
        }
    } else if (server_->bind_to_port(address, port)) {
        port_ = port;
    } else {
        throw std::runtime_error("TLS test server: cannot bind " + address + ":" +
                                 std::to_string(port));
    }
    address_ = address;
    listenReturned_ = false;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listenReturned_ = true;
    });
    while (!server_->is_running()) {
        if (listenReturned_) {
            thread_.join();
            throw std::runtime_error("TLS test server: listening failed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TLSTestServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        shutDownConnections(address_, port_);
        thread_.join();
    }
}

std::string TLSTestServer::connectTo(const std::string& host, int fromPort) const {
    return connectToEntry(host, fromPort, port_, address_);
}

} // namespace qf::fakes
