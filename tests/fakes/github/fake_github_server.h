#pragma once

#include "fakes/github/fake_github.h"
#include "fakes/github/loopback_connect_proxy.h"
#include "fakes/tls_test_server.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qf::fakes {

// The fake GitHub over HTTPS on 127.0.0.1, with a test-CA certificate for github.com and
// api.github.com. Clients reach it under the real names by curl's connect-to (connectTo()),
// through the CONNECT proxy (git: gitEnvironment()), or, in a private network namespace, on
// port 443 itself.
class FakeGitHubServer {
public:
    // port 0: a free port.
    explicit FakeGitHubServer(
        int port = 0, const TestCertificateAuthority& ca = TestCertificateAuthority::shared());
    ~FakeGitHubServer();
    FakeGitHubServer(const FakeGitHubServer&) = delete;
    FakeGitHubServer& operator=(const FakeGitHubServer&) = delete;

    FakeGitHub& github() { return github_; }
    const FakeGitHub& github() const { return github_; }
    int port() const { return tls_.port(); }
    const std::filesystem::path& caPath() const { return tls_.caPath(); }

    // connect-to entries sending both host names' port 443 to this server.
    std::vector<std::string> connectTo() const;
    // A proxy that tunnels github.com:443 and api.github.com:443 to this server, made on first
    // use.
    const LoopbackConnectProxy& proxy();
    // Environment for a git child process that pushes to https://github.com/...: the proxy, the
    // test CA, and no prompting (a failed authentication fails instead of waiting for input).
    std::vector<std::pair<std::string, std::string>> gitEnvironment();

private:
    FakeGitHub github_;
    TLSTestServer tls_;
    std::unique_ptr<LoopbackConnectProxy> proxy_;
};

} // namespace qf::fakes
