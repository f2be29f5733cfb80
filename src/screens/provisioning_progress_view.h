#pragma once

#include "model/progress.h"

#include <QWidget>

#include <optional>

namespace qf {

class AnimatedValue;
class AppState;
class TextBlock;
class WizardFooter;
class WizardScaffold;

// One progress line: the status icon (a spinning indicator while running), the step title and,
// for a failed step, its detail.
class StepEventRow : public QWidget {
    Q_OBJECT
public:
    explicit StepEventRow(const ProgressEvent& event, QWidget* parent = nullptr);

    const ProgressEvent& event() const { return event_; }
    // The status symbol shown; empty while the spinning indicator stands in for it.
    QString statusSymbol() const { return symbol_; }
    // The detail as shown, or nothing.
    std::optional<QString> shownDetail() const;

private:
    ProgressEvent event_;
    QString symbol_;
    TextBlock* detail_ = nullptr;
};

// The bar of finished steps: a capsule track with an accent fill whose width springs to each new
// count of finished steps.
class StepProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit StepProgressBar(QWidget* parent = nullptr);

    // The fill moves with its spring only when `completed` changes; otherwise it jumps.
    void setProgress(int completed, int lines);
    // The fill's share of the bar's width, as drawn now.
    qreal fillFraction() const;
    QSize sizeHint() const override { return {120, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AnimatedValue* fill_;
    std::optional<int> completed_;
};

// The "Create" screen: the first one shown after Create was confirmed starts the run; it lists
// the run's progress lines with a bar and a count of finished steps, moves on to the final
// screen when the run ends without a failed line, or shows the failure with "Back" and
// "Retry". Any other screen shown (in a further window) starts nothing: while a run is going it
// follows that run's lines and ends with it, otherwise it shows the last run's lines with
// "Back" and "Retry".
//
// The run started on showing is tied to the screens showing it: destroying the last of them
// stops taking its events, which cancels it. A run started by "Retry" belongs to the
// application state and finishes on its own. Either way the stream is drained off the GUI
// thread, and the GUI thread never waits for the run.
class ProvisioningProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ProvisioningProgressView(AppState& app, QWidget* parent = nullptr);

    bool isFailed() const { return failed_; }
    WizardScaffold* scaffold() const { return scaffold_; }
    // The bar and the count; hidden while there are no lines or the run failed.
    QWidget* header() const { return header_; }
    StepProgressBar* progressBar() const { return bar_; }
    TextBlock* countText() const { return count_; }
    const QList<StepEventRow*>& rows() const { return rows_; }
    // "Starting…", shown while there are no lines.
    QWidget* startingRow() const { return starting_; }
    // "Back" and "Retry", shown in the failed state.
    WizardFooter* failedFooter() const { return failedFooter_; }
    // The keep-open note, shown while a run goes.
    QWidget* keepOpenNote() const { return keepOpen_; }

    // Starts the run again from its first step, not tied to the screen; while a run is going,
    // follows that one instead.
    void retry();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startRun(bool tiedToScreen);
    // Shows the going run, which another screen started.
    void follow();
    void setFailed(bool failed);
    void revealFailure();
    void showEvents();

    AppState& app_;
    bool failed_ = false;
    bool started_ = false;
    bool following_ = false; // shows a going run, and ends with it
    WizardScaffold* scaffold_;
    QWidget* header_;
    StepProgressBar* bar_;
    TextBlock* count_;
    QWidget* lines_;
    QList<StepEventRow*> rows_;
    QWidget* starting_;
    WizardFooter* failedFooter_;
    QWidget* keepOpen_;
};

} // namespace qf
