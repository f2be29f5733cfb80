#include "app/root_view.h"

#include "ui/motion.h"
#include "ui/wizard_background.h"

#include <QGraphicsOpacityEffect>

namespace qf {

namespace {

const Curve kScreenChange = Curve::springy(0.45, 0.85);

void setOpacity(QWidget* widget, double opacity) {
    if (widget == nullptr) {
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::clamp(opacity, 0.0, 1.0));
}

} // namespace

RootView::RootView(AppState& app, ScreenFactory factory, QWidget* parent)
    : QWidget(parent)
    , app_(app)
    , factory_(std::move(factory))
    , background_(new WizardBackground(this))
    , transition_(new AnimatedValue(1, this)) {
    connect(transition_, &AnimatedValue::changed, this, &RootView::place);
    connect(transition_, &AnimatedValue::finished, this, &RootView::endTransition);
    connect(&app_, &AppState::screenChanged, this, [this] { showScreen(app_.screen()); });
    current_ = factory_(app_.screen(), app_);
    current_->setParent(this);
    place();
}

void RootView::showScreen(AppState::Screen screen) {
    delete leaving_; // a transition still running ends at once
    leaving_ = current_;
    if (leaving_ != nullptr) {
        // Going out: no longer something to press or type into.
        leaving_->setEnabled(false);
    }
    current_ = factory_(screen, app_);
    current_->setParent(this);
    current_->show();
    transition_->set(0);
    place();
    transition_->animateTo(1, kScreenChange);
    if (!transition_->isRunning()) {
        endTransition();
    }
}

void RootView::endTransition() {
    delete leaving_;
    if (current_ != nullptr) {
        current_->setGraphicsEffect(nullptr);
        current_->move(0, 0);
    }
}

void RootView::place() {
    background_->setGeometry(rect());
    const double progress = transition_->value();
    if (current_ != nullptr) {
        current_->setGeometry(static_cast<int>(std::lround(kSlideDistance * (1 - progress))), 0,
                              width(), height());
        if (leaving_ != nullptr) {
            setOpacity(current_, progress);
        }
        current_->raise();
    }
    if (leaving_ != nullptr) {
        leaving_->setGeometry(static_cast<int>(std::lround(-kSlideDistance * progress)), 0, width(),
                              height());
        setOpacity(leaving_, 1 - progress);
    }
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!restoreStarted_) {
        // Once per window, tied to it: a window closed early drops its restore's completion.
        restoreStarted_ = true;
        app_.restoreSession(kLaunchRegion, this);
    }
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

} // namespace qf
