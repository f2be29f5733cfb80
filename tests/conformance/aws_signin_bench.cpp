// Benchmark, not a test: the sign-in check's two AWS calls (STS GetCallerIdentity, then
// Organizations DescribeOrganization) made by this project's layer against the fake AWS, and
// the same two calls made by Debian's AWS CLI against the same fake. Run it through
// bench/aws-signin.sh (it needs a private network namespace, like the tests).
//
//     aws_signin_bench [ROUNDS_OURS [ROUNDS_CLI]]

#include "conformance/aws_world.h"

#include "awsapi/organizations_client.h"
#include "awsapi/sts_client.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qf::fakes::world::kAdmin;
using qf::fakes::world::kManagement;

struct Summary {
    double first;
    double median;
    double mean;
    double best;
};

Summary measure(int rounds, const std::function<void()>& round) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        round();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double first = times.front();
    std::sort(times.begin(), times.end());
    return {first, times[times.size() / 2],
            std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()),
            times.front()};
}

void print(const char* what, int rounds, const Summary& s) {
    std::printf("%-34s %6d %10.2f %10.2f %10.2f %10.2f\n", what, rounds, s.first, s.median, s.mean,
                s.best);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int oursRounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int cliRounds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (oursRounds < 1 || cliRounds < 1) {
        std::fprintf(stderr, "usage: aws_signin_bench [ROUNDS_OURS [ROUNDS_CLI]]\n");
        return 2;
    }
    try {
        qf::fakes::FakeAWSServer server(qf::fakes::world::seed());
        server.start();
        const auto options = qf::fakes::world::clientOptions(server);
        const auto credentials = qf::fakes::world::resolver(kAdmin);

        // As the account check does it: new clients for each check, both calls in turn.
        const auto ours = measure(oursRounds, [&] {
            const auto identity =
                qf::awsapi::STSClient(QStringLiteral("us-east-1"), credentials, options)
                    .getCallerIdentity();
            const auto organization =
                qf::awsapi::OrganizationsClient(QStringLiteral("us-east-1"), credentials, options)
                    .describeOrganization();
            if (identity.account != kManagement ||
                organization.organization->masterAccountId != kManagement) {
                throw std::runtime_error("unexpected answer");
            }
        });
        const auto cli = measure(cliRounds, [&] {
            for (const QStringList& call :
                 {QStringList{"sts", "get-caller-identity"},
                  QStringList{"organizations", "describe-organization"}}) {
                const auto result = qf::fakes::world::runAwsCli(server, call);
                if (result.exitCode != 0) {
                    throw std::runtime_error("AWS CLI failed: " + result.err.toStdString());
                }
            }
        });

        std::printf("%-34s %6s %10s %10s %10s %10s\n", "two calls (ms)", "rounds", "first",
                    "median", "mean", "best");
        print("this project's layer (libcurl)", oursRounds, ours);
        print("AWS CLI 2.9 (/usr/bin/aws)", cliRounds, cli);
        std::printf("\nratio of medians (AWS CLI / ours): %.0f\n", cli.median / ours.median);
        std::printf("ratio of first rounds (AWS CLI / ours): %.0f\n", cli.first / ours.first);
        std::printf("requests the fake answered: %zu\n", server.aws().requests().size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "aws_signin_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
