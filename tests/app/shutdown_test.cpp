#include "app/main_window.h"
#include "app/quillfern_app.h"
#include "provisioning/progress_stream.h"
#include "provisioning/provisioning_runs.h"
#include "state/app_state_support.h"
#include "state/background_tasks.h"

#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qf;

namespace {

// A run that waits like the real one: for a new account (any stop request ends the wait), or
// in its push (which runs to its end), then hands its result over to the GUI thread.
class ScriptedRun : public ProvisioningEngine {
public:
    enum class Phase { waitingForAccount, pushing };
    explicit ScriptedRun(Phase phase)
        : phase_(phase) {}

    ProgressStream run(const ProjectConfig&) override {
        auto handOver = guiThreadExecutor(QThread::currentThread());
        return startProducer(
            [this, handOver](const ProgressStream::Continuation& out, std::stop_token stop) {
                if (phase_ == Phase::waitingForAccount) {
                    out.yield(ProgressEvent::make("Create dev account", StepStatus::running));
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, stop, [] { return false; });
                    return;
                }
                out.yield(ProgressEvent::make("Push to GitHub", StepStatus::running));
                {
                    const ProvisioningRuns::UninterruptibleStep toTheEnd;
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return released_; });
                }
                handOver([this] { handedOver = true; });
            });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

    std::atomic<bool> handedOver = false;

private:
    Phase phase_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool released_ = false;
};

class ShutdownTest : public ::testing::Test {
protected:
    std::unique_ptr<QuillfernApp> makeApp(std::shared_ptr<ProvisioningEngine> engine) {
        QuillfernApp::Wiring wiring;
        wiring.http = http;
        awsapi::ClientOptions aws;
        aws.http = http;
        wiring.aws = aws;
        wiring.keychainService = QStringLiteral("dev.quillfern.QuillFern.shutdown-test");
        wiring.engine = std::move(engine);
        wiring.exitEventLoop = [this] { ++exits; };
        return std::make_unique<QuillfernApp>(std::move(wiring));
    }

    std::shared_ptr<test::FakeGitHubHTTP> http = std::make_shared<test::FakeGitHubHTTP>();
    int exits = 0;
};

TEST_F(ShutdownTest, QuitStopsARunWaitingForItsAccount) {
    const auto engine = std::make_shared<ScriptedRun>(ScriptedRun::Phase::waitingForAccount);
    const auto app = makeApp(engine);
    app->newWindow();
    ProgressStream stream = app->appState().startProvisioning();
    ASSERT_EQ(ProvisioningRuns::active(), 1u);

    app->quit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 10'000));
    EXPECT_EQ(ProvisioningRuns::active(), 0u);
}

TEST_F(ShutdownTest, QuitLetsAStartedPushEndAndSaysSoMeanwhile) {
    const auto engine = std::make_shared<ScriptedRun>(ScriptedRun::Phase::pushing);
    const auto app = makeApp(engine);
    MainWindow* window = app->newWindow();
    ProgressStream stream = app->appState().startProvisioning();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProvisioningRuns::finishingAStep(); }, 10'000));

    app->quit();
    window->close(); // closing the last window waits for the run too
    QTest::qWait(200);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->rootView()->isEnabled());
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith("Finishing the push to GitHub"));

    engine->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits > 0; }, 10'000));
    EXPECT_TRUE(engine->handedOver); // the result reached the GUI thread before the exit
    EXPECT_EQ(ProvisioningRuns::active(), 0u);
}

// Last: it closes the hand-overs for the rest of this process, as the program's end does.
TEST_F(ShutdownTest, AfterTheEventLoopNoHandOverWaitsForIt) {
    const auto engine = std::make_shared<ScriptedRun>(ScriptedRun::Phase::pushing);
    const auto app = makeApp(engine);
    ProgressStream stream = app->appState().startProvisioning();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProvisioningRuns::finishingAStep(); }, 10'000));
    // The event loop has ended: nothing serves the GUI thread while the program winds down.
    std::jthread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine->release();
    });
    app->shutdown(); // returns once the push has ended, although its hand-over was never served
    EXPECT_EQ(ProvisioningRuns::active(), 0u);
    EXPECT_FALSE(engine->handedOver);
}

} // namespace
