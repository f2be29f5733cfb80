#pragma once

#include <QWidget>

namespace qf {

// The backdrop under every screen (see paintWizardBackground); screens are laid on top of it.
class WizardBackground : public QWidget {
    Q_OBJECT
public:
    explicit WizardBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qf
