#pragma once

#include "ui/wizard_step.h"

#include <QWidget>
#include <optional>

class QScrollArea;

namespace qf {

class StepRail;
class TextBlock;

// The frame of every screen after the welcome screen: the step rail on the left; on the right
// the title block, the screen's content in a scroll area, and the footer bar.
class WizardScaffold : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content` and `footer`.
    WizardScaffold(WizardStep step, const QString& title, std::optional<QString> subtitle,
                   QWidget* content, QWidget* footer, QWidget* parent = nullptr);

    StepRail* rail() const { return rail_; }
    TextBlock* titleBlock() const { return title_; }
    // Null when the scaffold has no subtitle.
    TextBlock* subtitleBlock() const { return subtitle_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* footerBar() const { return footerBar_; }

private:
    StepRail* rail_;
    TextBlock* title_;
    TextBlock* subtitle_ = nullptr;
    QScrollArea* scroll_;
    QWidget* footerBar_;
};

} // namespace qf
