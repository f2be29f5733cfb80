/*
 * Shows the progress of a provisioning run: a progress bar with a count, one row per step with a
 * status icon, and a footer that is either a keep-open note or Back/Retry after a failure. The
 * lines live in AppState's events. A RunDrain reads a ProgressStream on its own thread and posts
 * each event to the GUI thread. There applyEvent merges it into the state, and eventsChanged
 * rebuilds every row through showEvents. On first show the view follows an ongoing run, starts a
 * requested one, or shows the existing lines as failed. AppState's runBegan and runEnded signals
 * switch the view between following and failed.
 */
#include "screens/provisioning_progress_view.h"

#include "state/app_state.h"
#include "ui/activity_indicator.h"
#include "ui/card.h"
#include "ui/divider.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/text_block.h"
#include "ui/typography.h"
#include "ui/wizard_footer.h"
#include "ui/wizard_scaffold.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>
#include <utility>

namespace qf {

namespace {

// The running and failed texts that setFailed swaps in the scaffold's title and subtitle.
const QString kRunningTitle = QStringLiteral("Setting things up…");
const QString kRunningSubtitle =
    QStringLiteral("Sit tight while Quill Fern creates your accounts and repository. This "
                   "usually takes a couple of minutes.");
const QString kFailedTitle = QStringLiteral("Something needs your attention");
const QString kFailedSubtitle =
    QStringLiteral("A step didn't complete. Review the details below — you can retry or go back "
                   "to adjust your settings.");

// A line replaces the first line of the same step in place, or is appended.
void applyEvent(AppState& app, const ProgressEvent& event) {
    // The list is copied, changed and stored back whole. With lines A(running) and B(pending), an
    // event B(done) replaces B in place, while an event C is appended after B.
    QList<ProgressEvent> events = app.events();
    const auto same = std::find_if(events.begin(), events.end(), [&](const ProgressEvent& line) {
        return line.step == event.step;
    });
    if (same != events.end()) {
        *same = event;
    } else {
        events.append(event);
    }
    app.setEvents(events);
}

bool hasFailedLine(const QList<ProgressEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const ProgressEvent& line) { return line.status == StepStatus::failed; });
}

// Takes one run's events off its stream on a thread of its own and applies each of them to the
// application state on the GUI thread, then ends the run there. It belongs to the state, and a
// run started on showing a screen is also tied to every screen that shows it: once the last of
// them is gone, so is the drain, which stops taking events and so cancels the run.
class RunDrain : public QObject {
public:
    // The state is the parent, so an untied drain lives until the run ends and then deletes
    // itself.
    RunDrain(ProgressStream stream, AppState& app)
        : QObject(&app)
        , stream_(std::move(stream)) {
        thread_ = std::jthread([this, app = &app](std::stop_token stop) {
            // The loop ends when next yields nothing, because the stream finished or stop was
            // requested. A stop is requested when the jthread is destroyed with the drain.
            while (auto event = stream_.next(stop)) {
                // Each event is posted to this object, so it is applied on the thread the drain
                // was created on. It is dropped if the drain is deleted before it is delivered.
                QMetaObject::invokeMethod(
                    this, [app, event = *event] { applyEvent(*app, event); }, Qt::QueuedConnection);
            }
            // A stopped drain ends quietly: no endRun and no advance.
            if (stop.stop_requested()) {
                return;
            }
            QMetaObject::invokeMethod(
                this,
                [this, app] {
                    // In order on the drain's thread: schedule its own deletion, end the run in
                    // the state, and advance the wizard only when no line failed.
                    deleteLater();
                    app->endRun();
                    if (!hasFailedLine(app->events())) {
                        app->advance();
                    }
                },
                Qt::QueuedConnection);
        });
    }

    bool isTied() const { return ties_ > 0; }
    void tie(QObject* screen) {
        ++ties_;
        // Each tie is undone when its screen is destroyed. The last one deletes the drain, and its
        // jthread then requests stop and joins.
        connect(screen, &QObject::destroyed, this, [this] {
            if (--ties_ == 0) {
                delete this;
            }
        });
    }

private:
    ProgressStream stream_;
    int ties_ = 0;
    std::jthread thread_; // after the stream: stopped and joined before the stream goes
};

// Returns a new status widget for the caller to place, and writes the symbol name into symbol. The
// name is cleared for the running spinner.
QWidget* iconFor(StepStatus status, const QPalette& p, QString& symbol) {
    switch (status) {
    case StepStatus::running:
        symbol.clear();
        return new ActivityIndicator;
    case StepStatus::pending:
        symbol = QStringLiteral("circle");
        return new SymbolView(symbol, 16, QFont::Normal, palette::tertiaryLabel(p));
    case StepStatus::done:
        symbol = QStringLiteral("checkmark.circle.fill");
        return new SymbolView(symbol, 17, QFont::Normal, palette::success());
    case StepStatus::failed:
        symbol = QStringLiteral("xmark.circle.fill");
        return new SymbolView(symbol, 17, QFont::Normal, palette::danger());
    }
    return nullptr;
}

} // namespace

// --- StepEventRow

StepEventRow::StepEventRow(const ProgressEvent& event, QWidget* parent)
    : QWidget(parent)
    , event_(event) {
    auto* iconFrame = new QWidget;
    iconFrame->setFixedSize(22, 22);
    auto* iconLayout = new QHBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    // symbol_ keeps the name of the symbol shown, and is empty while the line runs.
    iconLayout->addWidget(iconFor(event.status, palette(), symbol_), 0, Qt::AlignCenter);

    auto* step = new TextBlock(event.step);
    step->setTextFont(systemFont(13, QFont::Medium));
    step->setTone(event.status == StepStatus::pending ? TextTone::secondary : TextTone::primary);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(step);
    // A detail row exists only for a failed line that carries a detail, and shownDetail reports
    // only that.
    if (event.status == StepStatus::failed && event.detail) {
        detail_ = new TextBlock(*event.detail);
        detail_->setTextFont(systemFont(12));
        detail_->setColor(palette::danger());
        texts->addWidget(detail_);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 11, 12, 11);
    row->setSpacing(14);
    row->addWidget(iconFrame, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
}

std::optional<QString> StepEventRow::shownDetail() const {
    return detail_ ? std::optional<QString>(detail_->text()) : std::nullopt;
}

// --- StepProgressBar

StepProgressBar::StepProgressBar(QWidget* parent)
    : QWidget(parent)
    , fill_(new AnimatedValue(0, this)) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(fill_, &AnimatedValue::changed, this, qOverload<>(&QWidget::update));
}

void StepProgressBar::setProgress(int completed, int lines) {
    const qreal fraction = lines > 0 ? qreal(completed) / lines : 0;
    // The first call sets the fill directly. Later calls animate only when the completed count
    // changes. For example, 2 of 5 then 3 of 5 springs from 0.4 to 0.6, while 3 of 5 then 3 of 6
    // jumps from 0.6 to 0.5. With no lines the fraction is 0.
    if (completed_ && *completed_ != completed) {
        fill_->animateTo(fraction, Curve::springy(0.5, 0.8));
    } else {
        fill_->set(fraction);
    }
    completed_ = completed;
}

qreal StepProgressBar::fillFraction() const {
    return fill_->value();
}

void StepProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    painter.fillPath(capsule(track), palette::withOpacity(palette::primaryLabel(palette()), 0.08));
    // Clamped at zero, so a spring that dips below zero draws no fill.
    const qreal width = track.width() * std::max(0.0, fill_->value());
    if (width <= 0) {
        return;
    }
    const QRectF fill(track.left(), track.top(), width, track.height());
    QLinearGradient gradient(fill.topLeft(), fill.bottomRight());
    gradient.setColorAt(0, palette::accent());
    gradient.setColorAt(1, palette::accentDeep());
    painter.fillPath(capsule(fill), gradient);
}

// --- ProvisioningProgressView

ProvisioningProgressView::ProvisioningProgressView(AppState& app, QWidget* parent)
    : QWidget(parent)
    , app_(app)
    , header_(new QWidget)
    , bar_(new StepProgressBar)
    , count_(new TextBlock)
    , lines_(new QWidget)
    , starting_(new QWidget)
    , keepOpen_(new QWidget) {
    count_->setTextFont(systemFont(11, QFont::Medium));
    count_->setTone(TextTone::secondary);
    auto* headerLayout = new QVBoxLayout(header_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    headerLayout->addWidget(bar_);
    headerLayout->addWidget(count_);

    auto* startingText = new TextBlock(QStringLiteral("Starting…"));
    startingText->setTextFont(systemFont(13));
    startingText->setTone(TextTone::secondary);
    auto* startingLayout = new QHBoxLayout(starting_);
    startingLayout->setContentsMargins(12, 12, 12, 12);
    startingLayout->setSpacing(10);
    startingLayout->addWidget(new ActivityIndicator, 0, Qt::AlignVCenter);
    startingLayout->addWidget(startingText, 1, Qt::AlignVCenter);

    auto* card = new QWidget;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    auto* linesLayout = new QVBoxLayout(lines_);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(0);
    cardLayout->addWidget(lines_);
    // The rows and the "Starting…" line share one card, and showEvents shows exactly one of them.
    cardLayout->addWidget(starting_);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(16);
    contentLayout->addWidget(header_);
    contentLayout->addWidget(new Card(8, card));

    auto* keepOpenText = new TextBlock(QStringLiteral("Please keep Quill Fern open until this "
                                                      "finishes."));
    keepOpenText->setTextFont(systemFont(12));
    keepOpenText->setTone(TextTone::secondary);
    auto* keepOpenLayout = new QHBoxLayout(keepOpen_);
    keepOpenLayout->setContentsMargins(0, 0, 0, 0);
    keepOpenLayout->setSpacing(8);
    keepOpenLayout->addWidget(new ActivityIndicator, 0, Qt::AlignVCenter);
    keepOpenLayout->addWidget(keepOpenText, 0, Qt::AlignVCenter);
    keepOpenLayout->addStretch(1);

    failedFooter_ = new WizardFooter(
        QStringLiteral("Back"), [this] { app_.goBack(); }, QStringLiteral("Retry"), true,
        [this] { retry(); });
    auto* footer = new QWidget;
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->addWidget(failedFooter_);
    footerLayout->addWidget(keepOpen_);

    scaffold_ =
        new WizardScaffold(WizardStep::create, kRunningTitle, kRunningSubtitle, content, footer);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold_);

    connect(&app_, &AppState::eventsChanged, this, &ProvisioningProgressView::showEvents);
    connect(scaffold_->scrollArea()->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &ProvisioningProgressView::revealFailure);
    connect(&app_, &AppState::runBegan, this, &ProvisioningProgressView::follow);
    connect(&app_, &AppState::runEnded, this, [this] {
        // Only a view that was following turns to failed, and only when a line failed. The
        // exchange also ends the following. A successful run is advanced by the drain itself.
        if (std::exchange(following_, false) && hasFailedLine(app_.events())) {
            setFailed(true);
        }
    });
    // Starts in the running state, with the keep-open note and the current lines.
    setFailed(false);
    showEvents();
}

void ProvisioningProgressView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) {
        // In order of precedence: join a run already going, else start one if a run was requested,
        // else show what is there.
        if (app_.isRunGoing()) {
            follow();
        } else if (app_.takeRunRequest()) {
            startRun(true);
        } else {
            // Shown in a further window after the run ended (or stopped): its lines as they
            // stand, with "Back" and "Retry", and no run nobody asked for.
            started_ = true;
            setFailed(true);
        }
    }
}

void ProvisioningProgressView::retry() {
    // If a run is already going, for example one started from another window, Retry joins it
    // instead of starting a second one.
    if (app_.isRunGoing()) {
        follow();
    } else {
        startRun(false);
    }
}

void ProvisioningProgressView::startRun(bool tiedToScreen) {
    started_ = true;
    following_ = true;
    setFailed(false);
    // The old lines are cleared before the new run begins, so its first event starts a fresh list.
    app_.setEvents({});
    auto* drain = new RunDrain(app_.startProvisioning(), app_);
    if (tiedToScreen) {
        // A run started by Retry is not tied, so it lives with the state until its stream ends.
        // One started on first show is cancelled once every screen tied to it is gone.
        drain->tie(this);
    }
    app_.beginRun(drain);
}

void ProvisioningProgressView::follow() {
    started_ = true;
    // A view already following returns at once, so a repeated runBegan or Retry adds no second
    // tie.
    if (std::exchange(following_, true)) {
        return;
    }
    setFailed(false);
    // A run tied to the screen that started it stays while any screen shows it: closing the
    // window that started it leaves it to the others.
    if (auto* drain = dynamic_cast<RunDrain*>(app_.currentRun()); drain && drain->isTied()) {
        // An untied drain stays untied, so closing no screen can cancel it.
        drain->tie(this);
    }
}

void ProvisioningProgressView::setFailed(bool failed) {
    failed_ = failed;
    scaffold_->titleBlock()->setText(failed ? kFailedTitle : kRunningTitle);
    scaffold_->subtitleBlock()->setText(failed ? kFailedSubtitle : kRunningSubtitle);
    failedFooter_->setVisible(failed);
    keepOpen_->setVisible(!failed);
    // Redraws because the header's visibility depends on failed_.
    showEvents();
    if (failed) {
        revealFailure();
    }
}

// The failed line comes last, below the fold of a long run, and the failed footer takes more
// room than the note it replaces: bring the line and its detail into view above the footer,
// now and whenever the list or the room for it changes size while the failure shows.
void ProvisioningProgressView::revealFailure() {
    // The search starts from the end, so the last failed row is the one revealed.
    const auto failedRow =
        std::find_if(rows_.crbegin(), rows_.crend(), [](const StepEventRow* row) {
            return row->event().status == StepStatus::failed;
        });
    if (failed_ && failedRow != rows_.crend()) {
        // Leaves no horizontal margin and 12 px vertically around the row.
        scaffold_->scrollArea()->ensureWidgetVisible(*failedRow, 0, 12);
    }
}

void ProvisioningProgressView::showEvents() {
    const QList<ProgressEvent>& events = app_.events();
    const int completed = int(std::count_if(events.begin(), events.end(), [](const auto& line) {
        return line.status == StepStatus::done;
    }));
    // The header is hidden while no line has arrived yet, and after a failure.
    header_->setVisible(!events.isEmpty() && !failed_);
    bar_->setProgress(completed, int(events.size()));
    // For example, 3 done out of 5 lines reads "3 of 5 steps complete".
    count_->setText(QStringLiteral("%1 of %2 steps complete").arg(completed).arg(events.size()));

    QLayout* layout = lines_->layout();
    // Every row and divider is deleted and rebuilt on each change. rows_ must be cleared along
    // with them, because it holds raw pointers to the deleted rows.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (i > 0) {
            // Dividers go between rows only, never before the first one.
            layout->addWidget(new Divider(0.5, 44));
        }
        auto* row = new StepEventRow(events[i]);
        rows_.append(row);
        layout->addWidget(row);
    }
    lines_->setVisible(!events.isEmpty());
    // With no lines, only the "Starting…" line shows.
    starting_->setVisible(events.isEmpty());
}

} // namespace qf
