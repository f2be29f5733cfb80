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

    // Puts Tab in the order the screen reads: the content from the top, then the footer. Runs
    // again before every Tab, so content that a choice brings in takes its place.
    void updateTabOrder();

protected:
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isActive() const { return isVisible() && isEnabled(); }
    void rescueFocus(QWidget* around);
    void scrollIntoView(QWidget* focused);

    StepRail* rail_;
    TextBlock* title_;
    TextBlock* subtitle_ = nullptr;
    QScrollArea* scroll_;
    QWidget* footerBar_;
};

} // namespace qf
