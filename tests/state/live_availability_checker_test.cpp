// The availability check over injected look-ups, and its default look-ups over GitHub and the
// AWS sign-in service.

#include "app_state_support.h"
#include "qt_printers.h"
#include "state/live_availability_checker.h"

#include <stdexcept>

namespace qf {
namespace {

// One table row holds the inputs to check, what each injected look-up answers, the expected
// result, and whether each look-up should have been called.
struct AvailabilityCase {
    const char* name;
    std::optional<QString> owner; // nothing: the plan has no repository
    std::optional<QString> token;
    std::optional<AWSMethod> method;
    // What the look-ups answer; nothing: they throw.
    std::optional<std::optional<bool>> repoAnswer;
    // A nullopt here makes the account listing throw, standing for a denied or failed request.
    std::optional<QStringList> accountNames;
    AvailabilityResult expected;
    bool repoAsked;
    bool accountsAsked;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const AvailabilityCase& c, std::ostream* os) {
    *os << c.name;
}

class Availability : public ::testing::TestWithParam<AvailabilityCase> {};

// Every case also checks that no look-up is asked more than once, and that a look-up that throws
// or has no answer never turns into an exception out of check.
TEST_P(Availability, AsksOnlyWhatItCanAndMapsFailuresToNoAnswer) {
    const AvailabilityCase& c = GetParam();
    QStringList repoCalls;
    QStringList accountCalls;
    // Each look-up records its arguments as one string per call. This lets the test check both
    // whether it was called and with exactly which slug, token, method and region.
    const LiveAvailabilityChecker checker(
        [&](const QString& slug, const QString& token, std::stop_token) -> std::optional<bool> {
            repoCalls.append(slug + " " + token);
            if (!c.repoAnswer) {
                throw std::runtime_error("no route to host");
            }
            return *c.repoAnswer;
        },
        [&](const AWSMethod& method, const QString& region, std::stop_token) -> QStringList {
            accountCalls.append(method.toJSON() + " " + region);
            if (!c.accountNames) {
                throw std::runtime_error("AccessDenied");
            }
            return *c.accountNames;
        });

    // The plan carries the case's owner. With no owner the plan has no repository, so the
    // repository look-up must not be asked even when a token is present.
    const ProjectPlan plan = derive("Acme Shop", "owner@example.com", c.owner);
    const AvailabilityResult result = checker.check(plan, c.token, c.method, "eu-west-1");

    EXPECT_EQ(result, c.expected);
    // None of the cases expects a note on the result.
    EXPECT_FALSE(result.note);
    // The expected call pairs the slug acme/acme-shop, built from the owner acme and the name Acme
    // Shop, with the token unchanged.
    EXPECT_EQ(repoCalls, c.repoAsked ? QStringList{"acme/acme-shop gho_token"} : QStringList{});
    // The region passed to check, eu-west-1, reaches the listing unchanged, next to the method's
    // JSON form.
    EXPECT_EQ(accountCalls,
              c.accountsAsked ? QStringList{c.method->toJSON() + " eu-west-1"} : QStringList{});
}

// kProfile is the method for the cases that list accounts. Cases without a method expect the
// listing never to be called.
const AWSMethod kProfile = AWSMethod::profile("org-admin");
const std::optional<QString> kOwner = QString("acme");
const std::optional<QString> kToken = QString("gho_token");

// In each expected result the first field is the repository verdict and the second the matching
// account names. From acme-root and acme-shop-prod only acme-shop-prod matches. Listing prod, root
// and dev yields dev then prod. Acme-Shop-Dev, and acme-shop-prod with a trailing space, match
// nothing, so the comparison is exact. A throwing listing yields no names yet leaves the
// repository verdict true. With no token or no repository, the verdict stays nullopt even though
// the look-up would answer true.
INSTANTIATE_TEST_SUITE_P(
    Cases, Availability,
    ::testing::Values(AvailabilityCase{"NoToken",
                                       kOwner,
                                       std::nullopt,
                                       std::nullopt,
                                       true,
                                       QStringList{},
                                       {std::nullopt, {}, std::nullopt},
                                       false,
                                       false},
                      AvailabilityCase{"NoRepositoryPlanned",
                                       std::nullopt,
                                       kToken,
                                       std::nullopt,
                                       true,
                                       QStringList{},
                                       {std::nullopt, {}, std::nullopt},
                                       false,
                                       false},
                      AvailabilityCase{"RepositoryTaken",
                                       kOwner,
                                       kToken,
                                       std::nullopt,
                                       true,
                                       QStringList{},
                                       {true, {}, std::nullopt},
                                       true,
                                       false},
                      AvailabilityCase{"RepositoryFree",
                                       kOwner,
                                       kToken,
                                       std::nullopt,
                                       false,
                                       QStringList{},
                                       {false, {}, std::nullopt},
                                       true,
                                       false},
                      AvailabilityCase{"RepositoryNoAnswer",
                                       kOwner,
                                       kToken,
                                       std::nullopt,
                                       std::optional<bool>{},
                                       QStringList{},
                                       {std::nullopt, {}, std::nullopt},
                                       true,
                                       false},
                      AvailabilityCase{"RepositoryProbeThrows",
                                       kOwner,
                                       kToken,
                                       std::nullopt,
                                       std::nullopt,
                                       QStringList{},
                                       {std::nullopt, {}, std::nullopt},
                                       true,
                                       false},
                      AvailabilityCase{"ProdAccountOnly",
                                       std::nullopt,
                                       std::nullopt,
                                       kProfile,
                                       true,
                                       QStringList{"acme-root", "acme-shop-prod"},
                                       {std::nullopt, {"acme-shop-prod"}, std::nullopt},
                                       false,
                                       true},
                      AvailabilityCase{"BothListedProdFirst",
                                       kOwner,
                                       kToken,
                                       kProfile,
                                       false,
                                       QStringList{"acme-shop-prod", "acme-root", "acme-shop-dev"},
                                       {false, {"acme-shop-dev", "acme-shop-prod"}, std::nullopt},
                                       true,
                                       true},
                      AvailabilityCase{"NamesDifferingInCase",
                                       std::nullopt,
                                       std::nullopt,
                                       kProfile,
                                       true,
                                       QStringList{"Acme-Shop-Dev", "acme-shop-prod "},
                                       {std::nullopt, {}, std::nullopt},
                                       false,
                                       true},
                      AvailabilityCase{"ListingFailsRepositoryStands",
                                       kOwner,
                                       kToken,
                                       kProfile,
                                       true,
                                       std::nullopt,
                                       {true, {}, std::nullopt},
                                       true,
                                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe maps status 200 to taken and 404 to free. Every other status, here 500 and 401, gives
// no answer rather than a guess.
TEST(LiveAvailabilityChecks, RepositoryProbeAnswersFromTheGitHubStatus) {
    struct Case {
        int status;
        std::optional<bool> expected;
    };
    for (const Case& c :
         {Case{200, true}, Case{404, false}, Case{500, std::nullopt}, Case{401, std::nullopt}}) {
        SCOPED_TRACE(c.status);
        // Each status gets a fresh fake, so the token check below sees only that case's single
        // request.
        auto http = std::make_shared<test::FakeGitHubHTTP>();
        http->route("GET", "https://api.github.com/repos/acme/acme-shop", c.status, "{}");
        const auto checkRepo = LiveAvailabilityChecker::liveCheckRepo(http);
        EXPECT_EQ(checkRepo("acme/acme-shop", "gho_token", {}), c.expected);
        // The token reaches the repository URL exactly once per probe.
        EXPECT_EQ(http->tokensSentTo("https://api.github.com/repos/acme/acme-shop"),
                  QStringList{"gho_token"});
    }
}

TEST(LiveAvailabilityChecks, AccountListingThatFailsGivesNoNames) {
    // Access keys without a stored pair cannot even be resolved.
    const AWSAuthService awsAuth(
        std::make_shared<test::FakeValidator>(), std::make_shared<test::FakeBootstrapper>(),
        std::make_shared<InMemorySecretStore>(),
        awsapi::ClientOptions{std::make_shared<test::FakeGitHubHTTP>()}, {});
    // The failed resolution is turned into an empty list of names instead of an exception, so the
    // checker sees no accounts taken.
    const auto listAccounts = LiveAvailabilityChecker::liveListAccounts(awsAuth);
    EXPECT_EQ(listAccounts(AWSMethod::accessKeys(), "us-east-1", {}), QStringList{});
}

} // namespace
} // namespace qf
