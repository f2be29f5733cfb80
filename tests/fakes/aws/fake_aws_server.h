#pragma once

// The fake AWS behind HTTPS on loopback, for in-process tests:
//
//     FakeAWSServer server;                 // empty world; seed through server.aws()
//     server.start();                       // a free port on 127.0.0.1
//     CurlHttpClient::setConnectTo(server.connectToEntries());
//     // the client now reaches https://sts.us-east-1.amazonaws.com/ and the other AWS names
//     // here, trusting server.caPath(); the AWS CLI takes --endpoint-url server.endpointUrl().

#include "fakes/aws/fake_aws.h"
#include "fakes/tls_test_server.h"

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qf::fakes {

// Serves `aws` on an httplib server: every method and path goes to FakeAWS::handle. Delays
// wait on `stopping`, so a server can stop while an answer is held back.
class FakeAWSHandler {
public:
    explicit FakeAWSHandler(FakeAWS& aws)
        : aws_(aws) {}

    void install(httplib::Server& server);
    // Ends the waits of delayed answers at once.
    void release();

private:
    void serve(const httplib::Request& request, httplib::Response& response);

    FakeAWS& aws_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

class FakeAWSServer {
public:
    // Its certificate names every AWS host name the fake answers and the loopback address it
    // will serve on.
    explicit FakeAWSServer(FakeAWSState seed = {}, std::string address = "127.0.0.1",
                           const TestCertificateAuthority& ca = TestCertificateAuthority::shared());
    ~FakeAWSServer();
    FakeAWSServer(const FakeAWSServer&) = delete;
    FakeAWSServer& operator=(const FakeAWSServer&) = delete;

    // Serves on the address on this port (0: a free one).
    void start(int port = 0);
    void stop();

    FakeAWS& aws() { return aws_; }
    int port() const { return tls_.port(); }
    const std::filesystem::path& caPath() const { return tls_.caPath(); }
    // https://ADDRESS:PORT, for an endpoint override (the certificate names the address too).
    std::string endpointUrl() const;
    // curl connect-to entries that bring every AWS host name this fake answers, on port 443,
    // to this server.
    std::vector<std::string> connectToEntries() const;

private:
    FakeAWS aws_;
    std::string address_;
    TLSTestServer tls_;
    FakeAWSHandler handler_;
};

} // namespace qf::fakes
