#pragma once

#include "fakes/test_certificate_authority.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qf::fakes {

// curl's connect-to entry that sends connections for host:fromPort to address:loopbackPort while
// the host name (certificate check, Host header) stays the real one.
std::string connectToEntry(const std::string& host, int fromPort, int loopbackPort,
                           const std::string& address = "127.0.0.1");

// An HTTPS server on loopback holding a certificate for real host names, signed by a test CA.
// Register handlers on server() before start(); stop() (or the destructor) ends it.
class TLSTestServer {
public:
    explicit TLSTestServer(std::vector<std::string> hostNames,
                           const TestCertificateAuthority& ca = TestCertificateAuthority::shared());
    ~TLSTestServer();
    TLSTestServer(const TLSTestServer&) = delete;
    TLSTestServer& operator=(const TLSTestServer&) = delete;

    httplib::SSLServer& server() { return *server_; }

    // Binds the loopback address (127.x.y.z) on the port (0: a free one), serves on a thread and
    // returns once the server accepts connections. Throws std::runtime_error when the port
    // cannot be bound, std::invalid_argument for an address off loopback.
    void start(int port = 0, const std::string& address = "127.0.0.1");
    // Stops accepting, closes the connections clients keep open and waits for the handlers
    // that still run (a handler that blocks must be released first).
    void stop();

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    const std::vector<std::string>& hostNames() const { return hostNames_; }
    const std::filesystem::path& caPath() const { return caPath_; }
    // connectToEntry(host, fromPort, port(), address()).
    std::string connectTo(const std::string& host, int fromPort = 443) const;

private:
    std::vector<std::string> hostNames_;
    std::filesystem::path caPath_;
    TestCertificate certificate_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::atomic<bool> listenReturned_{false};
    int port_ = 0;
    std::string address_;
};

} // namespace qf::fakes
