// The fake GitHub as a program, for whole-application runs. Prints "port=", "ca=" and (with
// --proxy) "proxy=" lines once it serves, then runs until SIGINT or SIGTERM.
#include "fakes/github/fake_github_server.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = R"(usage: fake_github_server [options]
  --port N               listen on 127.0.0.1:N (default: a free port)
  --ca-out FILE          also write the test CA certificate to FILE
  --proxy                start a CONNECT proxy for github.com:443 and api.github.com:443
  --client-id ID         accept only this OAuth client id (default: any)
  --user LOGIN           a GitHub user (repeatable)
  --token LOGIN:TOKEN[:SCOPE,...]  a token of a user (default scopes: repo,workflow)
  --org ORG:MEMBER[,MEMBER...]     an organization and its members
  --repo OWNER/NAME      an existing private repository
  --approve-as LOGIN     approve every device code for LOGIN at once
  --interval N           device-flow poll interval in seconds (default 5)
  --expires-in N         device-code lifetime in seconds (default 900)
)";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "fake_github_server: " << problem << "\n" << kUsage;
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::pair<std::string, std::string>> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--proxy") {
            options.emplace_back(name, "");
        } else if (name == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (name.rfind("--", 0) == 0 && i + 1 < argc) {
            options.emplace_back(name, argv[++i]);
        } else {
            usage("unknown or incomplete option " + name);
        }
    }

    int port = 0;
    for (const auto& [name, value] : options) {
        if (name == "--port") {
            port = std::atoi(value.c_str());
        }
    }
    try {
        qf::fakes::FakeGitHubServer server(port);
        qf::fakes::FakeGitHub& github = server.github();
        std::string caOut;
        bool proxy = false;
        std::int64_t interval = 5;
        std::int64_t expiresIn = 900;
        for (const auto& [name, value] : options) {
            if (name == "--user") {
                github.addUser(value);
            }
        }
        for (const auto& [name, value] : options) {
            const auto parts = split(value, ':');
            if (name == "--port" || name == "--user") {
            } else if (name == "--ca-out") {
                caOut = value;
            } else if (name == "--proxy") {
                proxy = true;
            } else if (name == "--client-id") {
                github.setClientID(value);
            } else if (name == "--token" && (parts.size() == 2 || parts.size() == 3)) {
                github.addToken(parts[1], parts[0],
                                parts.size() == 3 ? split(parts[2], ',')
                                                  : std::vector<std::string>{"repo", "workflow"});
            } else if (name == "--org" && parts.size() == 2) {
                github.addOrganization(parts[0], split(parts[1], ','));
            } else if (name == "--repo" && split(value, '/').size() == 2) {
                github.addRepository(split(value, '/')[0], split(value, '/')[1]);
            } else if (name == "--approve-as") {
                github.setAutoApprove(value);
            } else if (name == "--interval") {
                interval = std::atoll(value.c_str());
            } else if (name == "--expires-in") {
                expiresIn = std::atoll(value.c_str());
            } else {
                usage("bad option " + name + " " + value);
            }
        }
        github.setDeviceTiming(interval, expiresIn);
        if (!caOut.empty()) {
            std::filesystem::copy_file(server.caPath(), caOut,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::cout << "port=" << server.port() << "\n"
                  << "ca=" << server.caPath().string() << "\n";
        if (proxy) {
            std::cout << "proxy=" << server.proxy().url() << "\n";
        }
        std::cout << std::flush;

        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::cerr << "fake_github_server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
