/*
 * Lays out a back button and a primary button at the two ends of a row, with a stretch between
 * them. Both clicks run stored callbacks, so setBack and setOnPrimary can change the actions later
 * without reconnecting anything. An empty callback makes its click do nothing.
 */
#include "ui/wizard_footer.h"

#include "ui/button_styles.h"

#include <QHBoxLayout>

namespace qf {

WizardFooter::WizardFooter(std::optional<QString> backTitle, std::function<void()> onBack,
                           const QString& primaryTitle, bool primaryEnabled,
                           std::function<void()> onPrimary, QWidget* parent)
    : QWidget(parent)
    , onPrimary_(std::move(onPrimary))
    , back_(new SecondaryButton({}, this))
    , primary_(new PrimaryButton(primaryTitle, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(back_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(primary_, 0, Qt::AlignVCenter);

    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (onBack_) {
            onBack_();
        }
    });
    connect(primary_, &QAbstractButton::clicked, this, [this] {
        if (onPrimary_) {
            onPrimary_();
        }
    });
    makeDefaultAction(primary_);
    // setBack runs after the connections and sets visibility: the back button shows only when it
    // has both a title and a callback.
    setBack(std::move(backTitle), std::move(onBack));
    setPrimaryEnabled(primaryEnabled);
}

void WizardFooter::setBack(std::optional<QString> backTitle, std::function<void()> onBack) {
    onBack_ = std::move(onBack);
    const bool shown = backTitle.has_value() && bool(onBack_);
    back_->setText(backTitle.value_or(QString()));
    back_->updateGeometry();
    back_->setVisible(shown);
}

void WizardFooter::setPrimaryTitle(const QString& title) {
    primary_->setText(title);
    primary_->updateGeometry();
}

void WizardFooter::setPrimaryEnabled(bool enabled) {
    primary_->setEnabled(enabled);
}

void WizardFooter::setOnPrimary(std::function<void()> onPrimary) {
    onPrimary_ = std::move(onPrimary);
}

} // namespace qf
