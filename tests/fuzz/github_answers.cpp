// The GitHub answers of the device-flow sign-in, the user and organization lookups and the
// repository lookup and creation, read by the real services from a fake server that answers
// with the input. Each promises a closed set of failures; nothing else may come out.

#include "fuzz_support.h"

#include "aws/auth_error.h"
#include "github/github_api_repo_creator.h"
#include "github/github_auth_service.h"
#include "github/github_owners_service.h"
#include "github/json_reader.h"
#include "http/transport_error.h"
#include "model/errors.h"

namespace {

using namespace qf;

const QString kToken = QStringLiteral("gho_example");

GitHubAuthService auth(std::shared_ptr<const HTTPClient> server) {
    return GitHubAuthService(QStringLiteral("Iv1.example"), std::move(server),
                             [](std::chrono::nanoseconds, std::stop_token) {});
}

// What a GitHub call may fail with: its own errors, an unreadable answer, a lost connection.
template <typename Call>
void check(const char* name, Call&& call) {
    fuzz::survives<AuthError, ProvisioningError, JSONDecodingError, TransportError>(name, call);
}

using Call = std::function<void(std::shared_ptr<const HTTPClient>)>;

const std::pair<const char*, Call> kCalls[] = {
    {"startDeviceFlow",
     [](auto server) { check("startDeviceFlow", [&] { auth(server).startDeviceFlow(); }); }},
    {"pollForToken",
     [](auto server) {
         check("pollForToken", [&] { auth(server).pollForToken(QStringLiteral("dc"), 5, 120); });
     }},
    // The sign-in as the app runs it: the poll takes the interval and lifetime GitHub gave.
    {"signIn",
     [](auto server) {
         check("signIn", [&] {
             const GitHubAuthService service = auth(server);
             const GitHubDeviceStart start = service.startDeviceFlow();
             service.fetchLogin(
                 service.pollForToken(start.deviceCode, start.interval, start.expiresIn));
         });
     }},
    {"fetchLogin",
     [](auto server) { check("fetchLogin", [&] { auth(server).fetchLogin(kToken); }); }},
    {"listOwners",
     [](auto server) {
         check("listOwners", [&] { GitHubOwnersService(server).listOwners(kToken); });
     }},
    {"createRepo",
     [](auto server) {
         check("createRepo", [&] {
             GitHubAPIRepoCreator(server).createRepo(QStringLiteral("octo"), QStringLiteral("app"),
                                                     kToken, QStringLiteral("octo"), {});
         });
     }},
    {"createOrgRepo",
     [](auto server) {
         check("createOrgRepo", [&] {
             GitHubAPIRepoCreator(server).createRepo(QStringLiteral("org"), QStringLiteral("app"),
                                                     kToken, QStringLiteral("octo"), {});
         });
     }},
    // These two never fail.
    {"repoExists",
     [](auto server) {
         fuzz::survives<>("repoExists", [&] {
             GitHubAPIRepoCreator(server).repoExists(QStringLiteral("octo/app"), kToken);
         });
     }},
    {"existingRepoURL",
     [](auto server) {
         fuzz::survives<>("existingRepoURL", [&] {
             GitHubAPIRepoCreator(server).existingRepoURL(QStringLiteral("octo"),
                                                          QStringLiteral("app"), kToken);
         });
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [index, script] =
        fuzz::choose(data, size, std::size(kCalls), [](int i) { return kCalls[i].first; });
    kCalls[index].second(std::make_shared<fuzz::ScriptedServer>(script));
    return 0;
}
