// One whole provisioning run's AWS work against the fake AWS (zero-latency answers, accounts
// created at once): this system's engine and AWS layer, against the AWS CLI making the same
// calls (aws_cli_run.sh). Repository and project files are stand-ins that do nothing.
//
//   bench_provisioning_run [RUNS] [PATH/TO/aws_cli_run.sh]

#include "awsapi/static_credential_resolver.h"
#include "fakes/aws/fake_aws_server.h"
#include "http/curl_http_client.h"
#include "provisioning/aws_provisioning_engine.h"
#include "provisioning/sdk_provisioning_facade.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace qf;

namespace {

class NoRepo : public GitHubRepoCreator {
public:
    QString createRepo(const QString& owner, const QString& name, const QString&, const QString&,
                       std::stop_token) const override {
        return "https://github.com/" + owner + "/" + name;
    }
};

class NoFiles : public ProjectScaffolder {
public:
    QString scaffold(const ScaffoldInput& input, std::stop_token) const override {
        return input.destination;
    }
    void writeAWSProfiles(const ScaffoldInput&, std::stop_token) const override {}
    void pushToGitHub(const QString&, const QString&, const QString&,
                      std::stop_token) const override {}
};

// "Operation xN" for each operation of the recorded requests, in first-seen order.
std::string callCounts(const std::vector<fakes::RecordedRequest>& requests) {
    std::vector<std::pair<QString, int>> counts;
    for (const auto& request : requests) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& entry) { return entry.first == request.operation; });
        if (it == counts.end()) {
            counts.emplace_back(request.operation, 1);
        } else {
            ++it->second;
        }
    }
    QStringList parts;
    for (const auto& [operation, count] : counts) {
        parts << QStringLiteral("%1 x%2").arg(operation).arg(count);
    }
    return parts.join(", ").toStdString();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString script =
        argc > 2 ? QString::fromLocal8Bit(argv[2])
                 : QStringLiteral(QF_SOURCE_DIR "/bench/provisioning_run/aws_cli_run.sh");

    fakes::FakeAWSServer server;
    server.start();
    CurlHttpClient::setConnectTo(server.connectToEntries());
    auto& aws = server.aws();
    const QString management = aws.addAccount("bench-root", "root@bench.test");
    aws.createOrganization(management);
    const fakes::FakeKeys admin = aws.addUserKey(management, "admin");
    // One page of accounts however many runs added, so both sides make the same calls.
    aws.modify([](fakes::FakeAWSState& state) { state.listAccountsPageSize = 1000; });

    awsapi::ClientOptions options;
    options.http =
        std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath().string()));

    std::vector<double> ours;
    size_t ourCalls = 0;
    std::string ourCounts;
    for (int i = 0; i < runs; ++i) {
        aws.clearRequests();
        const auto facade = std::make_shared<SDKProvisioningFacade>(
            [&](std::stop_token) {
                return std::make_shared<awsapi::StaticCredentialResolver>(admin.accessKeyId,
                                                                          admin.secretAccessKey);
            },
            QStringLiteral("us-east-1"), options);
        const auto engine = AWSProvisioningEngine::create(
            facade, std::make_shared<NoRepo>(), std::make_shared<NoFiles>(), QDir::tempPath(),
            "us-east-1", "acme", "octo", "token", [](const ProvisionResult&) {},
            [](std::function<void()> fn) { fn(); });
        const auto start = std::chrono::steady_clock::now();
        ProgressStream stream =
            engine->run({QStringLiteral("ours-%1").arg(i), "us-east-1", "owner@example.com"});
        std::optional<ProgressEvent> last;
        while (auto event = stream.next()) {
            last = event;
        }
        ours.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!last || last->step != "Done") {
            std::fprintf(stderr, "run failed: %s\n",
                         qPrintable(last ? last->detail.value_or("") : ""));
            return 1;
        }
        ourCalls = aws.requests().size();
        ourCounts = callCounts(aws.requests());
    }

    std::vector<double> cli;
    size_t cliCalls = 0;
    std::string cliCounts;
    const int cliRuns = std::max(1, runs / 5);
    for (int i = 0; i < cliRuns; ++i) {
        aws.clearRequests();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ENDPOINT", QString::fromStdString(server.endpointUrl()));
        environment.insert("AWS_CA_BUNDLE", QString::fromStdString(server.caPath().string()));
        environment.insert("AWS_ACCESS_KEY_ID", admin.accessKeyId);
        environment.insert("AWS_SECRET_ACCESS_KEY", admin.secretAccessKey);
        environment.insert("NAME", QStringLiteral("cli-%1").arg(i));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto start = std::chrono::steady_clock::now();
        process.start("/bin/bash", {script});
        process.waitForFinished(-1);
        cli.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "the CLI run failed (exit %d)\n", process.exitCode());
            return 1;
        }
        cliCalls = aws.requests().size();
        cliCounts = callCounts(aws.requests());
    }

    std::printf("this system: %zu AWS requests per run, median %.1f ms over %d runs\n", ourCalls,
                median(ours) * 1000, runs);
    std::printf("AWS CLI:     %zu AWS requests per run, median %.1f ms over %d runs\n", cliCalls,
                median(cli) * 1000, cliRuns);
    std::printf("this system's calls: %s\nAWS CLI's calls:     %s\n", ourCounts.c_str(),
                cliCounts.c_str());
    std::printf("ratio (CLI / this system): %.1f\n", median(cli) / median(ours));
    return 0;
}
