#pragma once

#include "fakes/test_certificate_authority.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::fakes {

// One request exactly as it arrived: the head from the request line through the empty line
// that ends the headers, and the body (framed by Content-Length).
struct RawRequest {
    std::string head;
    std::string body;
};

// A TLS server on loopback that records the raw bytes of each request and answers every one
// with the same bytes, then closes the connection. For checking the wire format of a client,
// which a parsing server (headers sorted, names folded) cannot show. Serves from construction.
class RawTLSServer {
public:
    explicit RawTLSServer(std::vector<std::string> hostNames,
                          const TestCertificateAuthority& ca = TestCertificateAuthority::shared());
    ~RawTLSServer();
    RawTLSServer(const RawTLSServer&) = delete;
    RawTLSServer& operator=(const RawTLSServer&) = delete;

    // The bytes sent back for every following request; by default an empty 200 answer.
    void setResponse(std::string raw);
    std::vector<RawRequest> requests() const;
    void clearRequests();

    int port() const { return port_; }
    const std::filesystem::path& caPath() const { return caPath_; }
    std::string connectTo(const std::string& host, int fromPort = 443) const;

private:
    void serve();
    void serveConnection(int socket);

    std::filesystem::path caPath_;
    void* context_ = nullptr; // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string response_;
    std::vector<RawRequest> requests_;
    std::thread thread_;
};

} // namespace qf::fakes
