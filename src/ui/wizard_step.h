#pragma once

#include <QString>

#include <array>
#include <optional>

namespace qf {

// The four stages of the wizard, in order; each screen after the welcome screen belongs to one.
enum class WizardStep { connect = 0, configure = 1, create = 2, finish = 3 };

inline constexpr std::array<WizardStep, 4> kAllWizardSteps{
    WizardStep::connect, WizardStep::configure, WizardStep::create, WizardStep::finish};

inline int rawValue(WizardStep step) {
    return static_cast<int>(step);
}
std::optional<WizardStep> wizardStepFromRaw(int raw);

QString title(WizardStep step);
QString subtitle(WizardStep step);
// The symbol its badge shows while it is the active stage.
QString symbol(WizardStep step);

} // namespace qf
