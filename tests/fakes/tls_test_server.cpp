#include "fakes/tls_test_server.h"

#include <chrono>
#include <stdexcept>

namespace qf::fakes {

std::string connectToEntry(const std::string& host, int fromPort, int loopbackPort) {
    return host + ":" + std::to_string(fromPort) + ":127.0.0.1:" + std::to_string(loopbackPort);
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
    // Short, so that stop() does not wait long for connections that clients keep open.
    server_->set_keep_alive_timeout(1);
}

TLSTestServer::~TLSTestServer() {
    stop();
}

void TLSTestServer::start(int port) {
    if (thread_.joinable()) {
        throw std::logic_error("TLS test server: already started");
    }
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("TLS test server: cannot bind a loopback port");
        }
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    } else {
        throw std::runtime_error("TLS test server: cannot bind 127.0.0.1:" + std::to_string(port));
    }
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
        thread_.join();
    }
}

std::string TLSTestServer::connectTo(const std::string& host, int fromPort) const {
    return connectToEntry(host, fromPort, port_);
}

} // namespace qf::fakes
