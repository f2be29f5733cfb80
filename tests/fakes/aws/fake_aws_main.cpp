// The fake AWS as a program, for whole-application runs: serves the AWS host names over HTTPS
// until SIGINT or SIGTERM. Control calls (state, recorded requests, device approvals, faults)
// are plain HTTPS requests under /_fake/ on any of its names.

#include "fakes/aws/fake_aws_server.h"

#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

const char kUsage[] =
    "usage: fake_aws [--address 127.0.0.1] [--port 443] [--seed STATE.json]\n"
    "                [--cert CERT.pem --key KEY.pem | --ca-out CA.pem]\n"
    "Serves the fake AWS on ADDRESS:PORT (port 0: a free one). With --cert and --key it serves\n"
    "that certificate; otherwise it makes a test CA and a certificate for every AWS host name it\n"
    "answers and writes the CA to --ca-out. Prints \"listening on https://ADDRESS:PORT\" once it\n"
    "accepts connections.\n";

struct Options {
    std::string address = "127.0.0.1";
    int port = 443;
    std::optional<std::string> seed;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    std::optional<std::string> caOut;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port") {
            try {
                options.port = std::stoi(value);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (arg == "--seed") {
            options.seed = value;
        } else if (arg == "--cert") {
            options.cert = value;
        } else if (arg == "--key") {
            options.key = value;
        } else if (arg == "--ca-out") {
            options.caOut = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.cert.has_value() != options.key.has_value() || (options.cert && options.caOut) ||
        options.port < 0 || options.port > 65535) {
        return std::nullopt;
    }
    return options;
}

qf::fakes::FakeAWSState loadSeed(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path);
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error(path + " is not a JSON object");
    }
    return qf::fakes::FakeAWSState::fromJson(document.object());
}

int waitForSignal(const sigset_t& stopSignals) {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return signal;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    // Block the stop signals before any thread starts, so only sigwait receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        auto seed = options->seed ? loadSeed(*options->seed) : qf::fakes::FakeAWSState{};
        if (options->cert) {
            qf::fakes::FakeAWS aws(std::move(seed));
            qf::fakes::FakeAWSHandler handler(aws);
            httplib::SSLServer server(options->cert->c_str(), options->key->c_str());
            if (!server.is_valid()) {
                throw std::runtime_error("certificate or key not accepted");
            }
            handler.install(server);
            const int port =
                options->port == 0
                    ? server.bind_to_any_port(options->address)
                    : (server.bind_to_port(options->address, options->port) ? options->port : -1);
            if (port <= 0) {
                throw std::runtime_error("cannot bind " + options->address);
            }
            std::thread listener([&] { server.listen_after_bind(); });
            while (!server.is_running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::cout << "listening on https://" << options->address << ":" << port << std::endl;
            waitForSignal(stopSignals);
            // A graceful stop would wait out the clients' kept-alive connections; nothing of
            // this mode needs cleaning up, so end at once.
            std::_Exit(0);
        } else {
            qf::fakes::TestCertificateAuthority ca;
            qf::fakes::FakeAWSServer server(std::move(seed), options->address, ca);
            if (options->caOut) {
                std::ofstream(*options->caOut) << ca.caPem();
            }
            server.start(options->port);
            std::cout << "listening on " << server.endpointUrl() << std::endl;
            waitForSignal(stopSignals);
            server.stop();
        }
    } catch (const std::exception& error) {
        std::cerr << "fake_aws: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
