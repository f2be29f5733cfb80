// The progress screen over a run driven by hand: lines replaced by step and counted, the failed
// state and "Retry", which runs the screen's going away cancels, and a second window's screen
// that follows the first one's run.

#include "screens/provisioning_progress_view.h"

#include "qt_printers.h"
#include "screen_test_support.h"
#include "ui/active_window.h"
#include "ui/button_styles.h"
#include "ui/text_block.h"
#include "ui/wizard_footer.h"
#include "ui/wizard_scaffold.h"

#include <QScrollArea>

namespace qf {
namespace {

using Screen = AppState::Screen;

class ProgressViewTest : public test::WizardScreenTest {
protected:
    void SetUp() override {
        WizardScreenTest::SetUp();
        // The state is on the progress screen before any view exists, and reaching it starts no
        // run, so the first show() in each test is what starts run 0 and expects a total of one.
        reach(Screen::progress); // no folder chosen: the scripted fallback engine runs
    }
    // Dropping a host destroys its screen, and dropping the last screen over a run that is still
    // going cancels that run, so tests reset hosts themselves wherever the order matters.
    void TearDown() override {
        secondHost.reset();
        host.reset();
    }

    // Shows the screen, after which the engine has started `runs` runs.
    void show(int runs = 1) {
        // The view is handed to the host window and kept here only as a plain pointer; tests do
        // not touch it after its host is reset until show() sets it again.
        view = new ProvisioningProgressView(*app);
        host = std::make_unique<test::ActiveWindow>(view);
        // runs() counts every run the engine has ever started, so a show that starts nothing still
        // expects the earlier total, as show(1) does after run 0 was cancelled.
        ASSERT_EQ(engine->runs(), runs);
    }
    // Waits until the screen shows `lines` lines, the last of them with `status`.
    bool waitForLines(int lines, StepStatus status) {
        // Both the count and the last line's status must match, because a line replaced by its
        // step keeps the count and changes only the status: dev running, then dev done and prod
        // running, gives 2 lines with the last one running.
        return QTest::qWaitFor([&] {
            // The && reads last() only once the count matches, so callers pass at least one line.
            return view->rows().size() == lines && view->rows().last()->event().status == status;
        });
    }
    // The count reads like "1 of 2 steps complete", built from lines that are done over all lines.
    QString count() const { return view->countText()->text(); }
    // The progress screen of a second window over the same state.
    void showSecond() {
        // A second screen over the same app state joins the run already going and starts none of
        // its own, as TwoWindows checks through runs().
        second = new ProvisioningProgressView(*app);
        secondHost = std::make_unique<test::ActiveWindow>(second);
    }

    ProvisioningProgressView* view = nullptr;
    std::unique_ptr<test::ActiveWindow> host;
    ProvisioningProgressView* second = nullptr;
    std::unique_ptr<test::ActiveWindow> secondHost;
};

TEST_F(ProgressViewTest, LinesAreReplacedByStepAndCounted) {
    show();
    EXPECT_TRUE(view->startingRow()->isVisible());
    EXPECT_FALSE(view->header()->isVisible());
    EXPECT_TRUE(view->keepOpenNote()->isVisible());
    EXPECT_FALSE(view->failedFooter()->isVisible());

    // The first argument picks the run by index: 0 is the one the first show() started.
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::running));
    ASSERT_TRUE(waitForLines(1, StepStatus::running));
    EXPECT_FALSE(view->startingRow()->isVisible());
    EXPECT_TRUE(view->header()->isVisible());
    // A running step counts as a step but not as a complete one, hence 0 of 1.
    EXPECT_EQ(count(), QStringLiteral("0 of 1 steps complete"));
    EXPECT_EQ(view->rows()[0]->statusSymbol(), QString()); // the spinning indicator

    // An event with a step name already shown replaces that line instead of adding one, so these
    // two yields give 2 lines with 1 done, which fills the bar to 1/2 = 0.5.
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::done, "111122223333"));
    engine->yield(0, ProgressEvent::make("Create prod account", StepStatus::running));
    ASSERT_TRUE(waitForLines(2, StepStatus::running));
    EXPECT_EQ(count(), QStringLiteral("1 of 2 steps complete"));
    EXPECT_DOUBLE_EQ(view->progressBar()->fillFraction(), 0.5);
    EXPECT_EQ(view->rows()[0]->event().step, QStringLiteral("Create dev account"));
    EXPECT_EQ(view->rows()[0]->statusSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(view->rows()[0]->shownDetail(), std::nullopt); // details of done lines stay hidden

    engine->yield(0, ProgressEvent::make("Create prod account", StepStatus::done));
    ASSERT_TRUE(waitForLines(2, StepStatus::done));
    // Four events were yielded, but the state keeps one per step, so there are 2.
    EXPECT_EQ(app->events().size(), 2);
    EXPECT_EQ(count(), QStringLiteral("2 of 2 steps complete"));

    // Finishing a run with no failed line moves the app to the done screen.
    engine->finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->screen() == Screen::done; }));
    EXPECT_FALSE(view->isFailed());
}

TEST_F(ProgressViewTest, AFailureAtTheEndOfALongRunIsScrolledIntoViewAboveTheFooter) {
    show();
    // The window's usual size, less its menu bar.
    host->window.resize(960, 650);
    // Eight done steps, a running push and a failed line make ten lines, more than fit in a window
    // 650 pixels high, so the last one starts below the fold.
    const QStringList done = {"Check organization",  "Dev account",           "Prod account",
                              "GitHub repo",         "Configure dev",         "Configure prod",
                              "Write project files", "Configure AWS profiles"};
    for (const QString& step : done) {
        engine->yield(0, ProgressEvent::make(step, StepStatus::done));
    }
    engine->yield(0, ProgressEvent::make("Push to GitHub", StepStatus::running));
    // "Failed" is a new step name, so it adds a line under the push instead of replacing it.
    engine->yield(
        0, ProgressEvent::make("Failed", StepStatus::failed,
                               "git push failed: remote: Repository not found.\nfatal: repository "
                               "'https://github.com/octo/acme-shop.git/' not found"));
    engine->finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }));

    const QWidget* viewport = view->scaffold()->scrollArea()->viewport();
    const StepEventRow* failed = view->rows().last();
    // The row counts as shown only if its whole rectangle, mapped into viewport coordinates, lies
    // inside the viewport.
    const auto shown = [&] {
        const QRect row(failed->mapTo(viewport, QPoint(0, 0)), failed->size());
        return viewport->rect().contains(row);
    };
    // Let the failed state's layout settle before looking.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(shown()) << "the failed line is not fully in view";
    // The viewport ends where the footer begins.
    EXPECT_LE(viewport->mapTo(&host->window, QPoint(0, viewport->height())).y(),
              view->failedFooter()->mapTo(&host->window, QPoint(0, 0)).y());
}

TEST_F(ProgressViewTest, AFailedLineOffersBackAndRetryWhichStartsANewRun) {
    show();
    const QString detail = QStringLiteral(
        "AccessDenied: User arn:aws:iam::111122223333:user/fern is not authorized to perform "
        "organizations:CreateAccount on resource: arn:aws:organizations::111122223333:root.");
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::running));
    engine->yield(0, ProgressEvent::make("Create prod account", StepStatus::failed, detail));
    engine->finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }));

    EXPECT_EQ(app->screen(), Screen::progress);
    EXPECT_EQ(view->scaffold()->titleBlock()->text(),
              QStringLiteral("Something needs your attention"));
    EXPECT_FALSE(view->header()->isVisible());
    EXPECT_TRUE(view->failedFooter()->isVisible());
    EXPECT_FALSE(view->keepOpenNote()->isVisible());
    ASSERT_EQ(view->rows().size(), 2);
    // The failure does not touch the other lines, so the dev line keeps the empty symbol of a
    // running step.
    EXPECT_EQ(view->rows()[0]->statusSymbol(), QString()); // still running when the run failed
    EXPECT_EQ(view->rows()[1]->statusSymbol(), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(view->rows()[1]->shownDetail(), detail);
    EXPECT_EQ(view->failedFooter()->backButton()->text(), QStringLiteral("Back"));
    EXPECT_EQ(view->failedFooter()->primaryButton()->text(), QStringLiteral("Retry"));

    // Return on the window presses the primary "Retry", which starts run 1 and clears the old
    // events before keyClick returns, so no waiting is needed.
    QTest::keyClick(&host->window, Qt::Key_Return);
    EXPECT_EQ(engine->runs(), 2);
    EXPECT_FALSE(view->isFailed());
    EXPECT_TRUE(app->events().isEmpty());
    EXPECT_TRUE(view->startingRow()->isVisible());
    EXPECT_EQ(view->scaffold()->titleBlock()->text(), QStringLiteral("Setting things up…"));
    EXPECT_TRUE(view->keepOpenNote()->isVisible());

    // Run index 1 is the retry; run 0 has already finished.
    engine->yield(1, ProgressEvent::make("Create dev account", StepStatus::done));
    engine->finish(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->screen() == Screen::done; }));
}

TEST_F(ProgressViewTest, BackAfterAFailureKeepsTheLines) {
    show();
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::failed, "denied"));
    engine->finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }));
    // Back leaves for the intake screen and keeps the failed run's single event.
    view->failedFooter()->backButton()->click();
    EXPECT_EQ(app->screen(), Screen::intake);
    EXPECT_EQ(app->events().size(), 1);
}

TEST_F(ProgressViewTest, LeavingTheScreenCancelsTheRunItStartedButNotARetry) {
    show();
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::running));
    ASSERT_TRUE(waitForLines(1, StepStatus::running));
    // Destroying the only screen cancels run 0, yet the app stays on the progress screen even
    // after events are processed.
    host.reset();
    EXPECT_TRUE(engine->cancelled(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(app->screen(), Screen::progress);

    // A screen shown now starts nothing: the stopped run's lines, with "Retry".
    show(1);
    EXPECT_TRUE(view->isFailed());
    EXPECT_EQ(view->rows().size(), 1);
    view->retry();
    ASSERT_EQ(engine->runs(), 2);
    // A run started by "Retry" outlives the screen that started it, so run 1 is not cancelled
    // here.
    host.reset();
    EXPECT_FALSE(engine->cancelled(1));

    engine->yield(1, ProgressEvent::make("Create dev account", StepStatus::done));
    engine->finish(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->screen() == Screen::done; }));
    // The retry cleared run 0's line, so the one event left is run 1's done line.
    EXPECT_EQ(app->events().size(), 1);
    EXPECT_EQ(app->events()[0].status, StepStatus::done);
}

// --- two windows, one run

class TwoWindows : public ProgressViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoWindows, TheSecondScreenFollowsTheFirstOnesRunAndEndsWithIt) {
    const bool fails = GetParam();
    show();
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::running));
    ASSERT_TRUE(waitForLines(1, StepStatus::running));

    showSecond();
    EXPECT_EQ(engine->runs(), 1);
    // The second screen is built from the events already held, so the running line appears at
    // once.
    ASSERT_EQ(second->rows().size(), 1); // the lines so far stay
    EXPECT_TRUE(second->keepOpenNote()->isVisible());
    EXPECT_FALSE(second->failedFooter()->isVisible());

    const StepStatus last = fails ? StepStatus::failed : StepStatus::done;
    // The same "denied" detail rides on both outcomes; only a failed line shows it.
    engine->yield(0, ProgressEvent::make("Create dev account", last, "denied"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->rows().last()->event().status == last; }));
    engine->finish(0);
    if (fails) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed() && second->isFailed(); }));
        EXPECT_TRUE(second->failedFooter()->isVisible());
        EXPECT_EQ(second->rows()[0]->shownDetail(), QStringLiteral("denied"));
        EXPECT_EQ(app->screen(), Screen::progress);
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->screen() == Screen::done; }));
        EXPECT_FALSE(view->isFailed());
        EXPECT_FALSE(second->isFailed());
    }
    // In both outcomes the run is over and neither screen started another, so the total stays 1.
    EXPECT_FALSE(app->isRunGoing());
    EXPECT_EQ(engine->runs(), 1);
}

INSTANTIATE_TEST_SUITE_P(RunEnds, TwoWindows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Failed" : "Done"; });

TEST_F(ProgressViewTest, RetryFromEitherWindowStartsOneRunThatBothShow) {
    show();
    showSecond();
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::failed, "denied"));
    engine->finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed() && second->isFailed(); }));

    // Either window's "Retry" starts the one new run, and both screens reset to the starting row.
    QTest::keyClick(&secondHost->window, Qt::Key_Return); // "Retry" in the window that followed
    EXPECT_EQ(engine->runs(), 2);
    EXPECT_TRUE(app->isRunGoing());
    for (ProvisioningProgressView* screen : {view, second}) {
        EXPECT_FALSE(screen->isFailed());
        EXPECT_TRUE(screen->startingRow()->isVisible());
        EXPECT_TRUE(screen->keepOpenNote()->isVisible());
    }
    // A retry while a run is going starts nothing, so the total stays 2.
    view->retry(); // while that run goes
    EXPECT_EQ(engine->runs(), 2);

    engine->yield(1, ProgressEvent::make("Create dev account", StepStatus::done));
    engine->finish(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->screen() == Screen::done; }));
    EXPECT_FALSE(view->isFailed());
    EXPECT_FALSE(second->isFailed());
}

TEST_F(ProgressViewTest, TheRunGoesOnWhileAnyScreenShowsItAndStopsWithTheLast) {
    show();
    showSecond();
    // With the second screen still showing the run, losing the screen that started it does not
    // cancel run 0.
    host.reset(); // the window whose screen started the run
    EXPECT_FALSE(engine->cancelled(0));
    engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::running));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->rows().size() == 1; }));

    secondHost.reset();
    // The last screen gone cancels the run at once, and isRunGoing() is already false without
    // processing events.
    EXPECT_TRUE(engine->cancelled(0));
    EXPECT_FALSE(app->isRunGoing());
    QCoreApplication::processEvents();
    EXPECT_EQ(app->screen(), Screen::progress);
}

// A run starts when Create is confirmed or on "Retry", nowhere else: a screen shown in a further
// window after a failure shows that failure and leaves the first window's as it is.
TEST_F(ProgressViewTest, AScreenShownAfterAFailureShowsItAndStartsNothing) {
    show();
    engine->yield(0, ProgressEvent::make("Dev account", StepStatus::done));
    engine->yield(0, ProgressEvent::make("Failed", StepStatus::failed, "push refused"));
    engine->finish(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }));
    // Keep a copy of the failed run's events, to check that showing another screen leaves them
    // unchanged.
    const QList<ProgressEvent> failedRun = app->events();

    showSecond();
    QCoreApplication::processEvents();
    // A screen shown after a failure does not start a run, so the total stays 1.
    EXPECT_EQ(engine->runs(), 1);
    EXPECT_FALSE(app->isRunGoing());
    EXPECT_EQ(app->events(), failedRun);
    for (ProvisioningProgressView* screen : {view, second}) {
        EXPECT_TRUE(screen->isFailed());
        EXPECT_TRUE(screen->failedFooter()->isVisible());
        ASSERT_EQ(screen->rows().size(), 2);
        EXPECT_EQ(screen->rows()[1]->shownDetail(), QStringLiteral("push refused"));
    }

    // Back, then Create again: the next screen shown starts a new run.
    second->failedFooter()->backButton()->click();
    secondHost.reset();
    host.reset();
    // Leaving for intake and advancing again returns to the progress screen as a fresh Create, so
    // the next screen shown starts run 1, for a total of 2, and clears the old events.
    app->advance();
    show(2);
    EXPECT_FALSE(view->isFailed());
    EXPECT_TRUE(app->events().isEmpty());
}

} // namespace
} // namespace qf
