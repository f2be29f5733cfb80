/*
 * Maps each wizard stage to and from its integer value and supplies the fixed texts shown for it:
 * a title, a subtitle and a symbol name. Each text lookup is a switch over the four enumerators.
 */
#include "ui/wizard_step.h"

namespace qf {

// A linear search over kAllWizardSteps, so only the raw value of a listed stage is accepted; for
// example, 2 gives create, while 4 or -1 give nullopt.
std::optional<WizardStep> wizardStepFromRaw(int raw) {
    for (const WizardStep step : kAllWizardSteps) {
        if (rawValue(step) == raw) {
            return step;
        }
    }
    return std::nullopt;
}

QString title(WizardStep step) {
    switch (step) {
    case WizardStep::connect:
        return QStringLiteral("Connect");
    case WizardStep::configure:
        return QStringLiteral("Configure");
    case WizardStep::create:
        return QStringLiteral("Create");
    case WizardStep::finish:
        return QStringLiteral("Finish");
    }
    // Reached only for a value outside the four enumerators, such as one cast from an int. It
    // yields an empty string, as do the other two lookups.
    return {};
}

QString subtitle(WizardStep step) {
    switch (step) {
    case WizardStep::connect:
        return QStringLiteral("AWS & GitHub");
    case WizardStep::configure:
        return QStringLiteral("Project details");
    case WizardStep::create:
        return QStringLiteral("Provisioning");
    case WizardStep::finish:
        return QStringLiteral("All done");
    }
    return {};
}

QString symbol(WizardStep step) {
    switch (step) {
    case WizardStep::connect:
        return QStringLiteral("link");
    case WizardStep::configure:
        return QStringLiteral("slider.horizontal.3");
    case WizardStep::create:
        return QStringLiteral("wand.and.stars");
    case WizardStep::finish:
        return QStringLiteral("checkmark");
    }
    return {};
}

} // namespace qf
