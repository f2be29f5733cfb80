#include "fakes/github/fake_github_server.h"

namespace qf::fakes {

FakeGitHubServer::FakeGitHubServer(int port, const TestCertificateAuthority& ca)
    : tls_({FakeGitHub::kWebHost, FakeGitHub::kAPIHost}, ca) {
    github_.install(tls_.server());
    tls_.start(port);
}

FakeGitHubServer::~FakeGitHubServer() {
    proxy_.reset();
    github_.wakeAll();
    tls_.stop();
}

std::vector<std::string> FakeGitHubServer::connectTo() const {
    return {tls_.connectTo(FakeGitHub::kWebHost), tls_.connectTo(FakeGitHub::kAPIHost)};
}

const LoopbackConnectProxy& FakeGitHubServer::proxy() {
    if (!proxy_) {
        proxy_ = std::make_unique<LoopbackConnectProxy>(
            std::map<std::string, int>{{std::string(FakeGitHub::kWebHost) + ":443", port()},
                                       {std::string(FakeGitHub::kAPIHost) + ":443", port()}});
    }
    return *proxy_;
}

std::vector<std::pair<std::string, std::string>> FakeGitHubServer::gitEnvironment() {
    const std::string url = proxy().url();
    return {{"https_proxy", url},
            {"HTTPS_PROXY", url},
            {"no_proxy", ""},
            {"NO_PROXY", ""},
            {"GIT_SSL_CAINFO", caPath().string()},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_ASKPASS", ""},
            {"SSH_ASKPASS", ""}};
}

} // namespace qf::fakes
