#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::fakes {

// An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests for a fixed set of "host:port"
// targets to local ports and refuses every other target, so that a client configured with
// https_proxy (git, curl) reaches a fake under the real host name and port, with the real
// certificate check, and can never reach beyond loopback.
class LoopbackConnectProxy {
public:
    // `routes`: "github.com:443" -> a port on 127.0.0.1.
    explicit LoopbackConnectProxy(std::map<std::string, int> routes);
    ~LoopbackConnectProxy();
    LoopbackConnectProxy(const LoopbackConnectProxy&) = delete;
    LoopbackConnectProxy& operator=(const LoopbackConnectProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", the value for https_proxy.
    std::string url() const;

private:
    void acceptLoop();
    void serve(int client);

    std::map<std::string, int> routes_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // readable once the proxy stops
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace qf::fakes
