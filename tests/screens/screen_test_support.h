#pragma once

// An application state over fake services for the screens' tests, and ways to reach a screen.

#include "screen_fakes.h"
#include "state/app_state.h"
#include "state/app_state_support.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace qf::test {

class WizardScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppState::Wiring wiring;
        wiring.http = http;
        wiring.aws.http = http; // no test reaches AWS
        wiring.engine = engine;
        app = std::make_unique<AppState>(
            AWSAuthService(validator, std::make_shared<FakeBootstrapper>(),
                           std::make_shared<InMemorySecretStore>(store), wiring.aws, {}),
            GitHubAuthService(QStringLiteral("Iv1.test"), http,
                              [](std::chrono::nanoseconds, std::stop_token) {}),
            std::make_shared<InMemorySecretStore>(store), availability, wiring);
    }

    // Both services signed in (GitHub owners: octo, acme, fern-labs).
    void signIn() {
        Reply<> aws;
        app->connectAWS(AWSMethod::profile(QStringLiteral("org-admin")),
                        QStringLiteral("us-east-1"), nullptr, aws.callback());
        ASSERT_TRUE(aws.wait());
        Reply<> github;
        app->completeGitHubSignIn({QStringLiteral("device-123"), QStringLiteral("ABCD-1234"),
                                   QStringLiteral("https://github.com/login/device"), 0, 900},
                                  nullptr, github.callback());
        ASSERT_TRUE(github.wait());
        ASSERT_TRUE(app->isAWSSignedIn() && app->isGitHubSignedIn());
    }
    // Signed in, a valid project, and on `screen`.
    void reach(AppState::Screen screen) {
        signIn();
        app->setConfig({QStringLiteral("Acme Shop"), QStringLiteral("us-east-1"),
                        QStringLiteral("owner@example.com")});
        while (app->screen() != screen) {
            app->advance();
        }
    }

    InMemorySecretStore store;
    std::shared_ptr<FakeValidator> validator = std::make_shared<FakeValidator>();
    std::shared_ptr<FakeGitHubHTTP> http = std::make_shared<FakeGitHubHTTP>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<ScriptedAvailability> availability = std::make_shared<ScriptedAvailability>(
        AvailabilityResult{true, {QStringLiteral("acme-shop-prod")}, std::nullopt});
    std::unique_ptr<AppState> app;
};

} // namespace qf::test
