#include "ui/transition_box.h"

#include "ui/motion.h"
#include "ui/shapes.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QSet>

#include <cmath>

namespace qf {

// Places the content at its own height for the width and reports the box's (moving) height. A
// real layout, so that showing a widget inside lays the window out at once, as everywhere else.
class TransitionBox::Layout : public QLayout {
public:
    explicit Layout(TransitionBox* box)
        : QLayout(box)
        , box_(box) {
        setContentsMargins(0, 0, 0, 0);
        // The box's own size hints say it all; no minimum or maximum is set on it.
        setSizeConstraint(QLayout::SetNoConstraint);
    }
    ~Layout() override { delete item_; }

    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
    }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        return index == 0 ? std::exchange(item_, nullptr) : nullptr;
    }
    int count() const override { return item_ ? 1 : 0; }
    Qt::Orientations expandingDirections() const override {
        return item_ ? item_->expandingDirections() & Qt::Horizontal : Qt::Orientations();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return box_->heightForWidth(width); }
    QSize sizeHint() const override { return box_->sizeHint(); }
    QSize minimumSize() const override { return box_->minimumSizeHint(); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (item_ && item_->widget()) {
            // The content always has its own final size; while the box is smaller, it is cut off.
            item_->widget()->setGeometry(rect.x(), rect.y(), rect.width(),
                                         box_->naturalHeight(rect.width()));
        }
    }

private:
    TransitionBox* box_;
    QLayoutItem* item_ = nullptr;
};

TransitionBox::TransitionBox(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , layout_(new Layout(this))
    , progress_(new AnimatedValue(1, this)) {
    // Not Fixed: a fixed policy would cap the height at the hint for the natural width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(progress_, &AnimatedValue::changed, this, &TransitionBox::step);
    connect(progress_, &AnimatedValue::finished, this, [this] {
        endFade();
        updateGeometry();
    });
    setContent(content);
}

void TransitionBox::setContent(QWidget* content) {
    if (content_ == content) {
        return;
    }
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        layout_->addWidget(content_);
        content_->show();
    }
    updateGeometry();
}

void TransitionBox::swapContent(QWidget* content) {
    animate([this, content] { setContent(content); });
}

bool TransitionBox::isAnimating() const {
    return progress_->isRunning();
}

QList<QWidget*> TransitionBox::shownWidgets() const {
    QList<QWidget*> shown;
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (!widget->isWindow() && widget->isVisibleTo(this)) {
            shown.append(widget);
        }
    }
    return shown;
}

void TransitionBox::animate(const std::function<void()>& change) {
    if (!Motion::enabled() || !isVisible()) {
        change();
        return;
    }
    // Starts from what is on screen now, also half-way through an earlier transition.
    const int from = height();
    const QList<QWidget*> before = shownWidgets();
    const QSet<QWidget*> wasShown(before.begin(), before.end());
    fromHeight_ = from;
    holding_ = true;
    change();
    holding_ = false;

    // Only the outermost of the widgets that came into view fade; their insides go with them.
    QSet<QWidget*> appeared;
    for (QWidget* widget : shownWidgets()) {
        if (!wasShown.contains(widget)) {
            appeared.insert(widget);
        }
    }
    QList<QWidget*> fading;
    for (QWidget* widget : std::as_const(appeared)) {
        bool outermost = true;
        for (QWidget* up = widget->parentWidget(); up && up != this; up = up->parentWidget()) {
            outermost = outermost && !appeared.contains(up);
        }
        if (outermost) {
            fading.append(widget);
        }
    }
    if (fading.isEmpty() && naturalHeight(width()) == from) {
        updateGeometry();
        return; // nothing to see
    }

    endFade();
    for (QWidget* widget : std::as_const(fading)) {
        if (widget->graphicsEffect()) {
            continue; // one effect per widget: it keeps its own
        }
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0);
        widget->setGraphicsEffect(effect);
        appearing_.append(widget);
        for (DropShadow* shadow : widget->findChildren<DropShadow*>()) {
            shadows_.append({shadow, shadow->opacity()});
            shadow->setOpacity(0);
        }
    }
    progress_->set(0);
    progress_->animateTo(1, Curve::standard());
    updateGeometry();
}

void TransitionBox::step() {
    const qreal p = std::clamp(progress_->value(), 0.0, 1.0);
    for (const auto& widget : std::as_const(appearing_)) {
        if (widget) {
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) {
                effect->setOpacity(p);
            }
        }
    }
    // A shadow is drawn for the whole card, also the part the box still cuts off: it comes in
    // late, mostly once the card is all there.
    for (const auto& [shadow, opacity] : std::as_const(shadows_)) {
        if (shadow) {
            shadow->setOpacity(opacity * p * p * p);
        }
    }
    updateGeometry();
}

void TransitionBox::endFade() {
    for (const auto& widget : std::as_const(appearing_)) {
        // The effect paints through a pixmap: it must not stay on text fields and focus rings.
        if (widget && qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) {
            widget->setGraphicsEffect(nullptr);
        }
    }
    appearing_.clear();
    for (const auto& [shadow, opacity] : std::as_const(shadows_)) {
        if (shadow) {
            shadow->setOpacity(opacity);
        }
    }
    shadows_.clear();
}

int TransitionBox::naturalHeight(int width) const {
    if (!content_ || content_->isHidden()) {
        return 0;
    }
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                                     : content_->sizeHint().height();
    return std::max(height, content_->minimumSizeHint().height());
}

int TransitionBox::heightForWidth(int width) const {
    if (holding_) {
        return fromHeight_;
    }
    const int natural = naturalHeight(width);
    if (!isAnimating()) {
        return natural;
    }
    const qreal p = std::clamp(progress_->value(), 0.0, 1.0);
    return int(std::lround(fromHeight_ + (natural - fromHeight_) * p));
}

QSize TransitionBox::sizeHint() const {
    const int width = content_ ? content_->sizeHint().width() : 0;
    return {width, heightForWidth(width)};
}

QSize TransitionBox::minimumSizeHint() const {
    // The height follows the width (heightForWidth); only the width has a floor.
    return {content_ ? content_->minimumSizeHint().width() : 0, 0};
}

} // namespace qf
