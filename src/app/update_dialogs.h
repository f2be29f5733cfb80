#pragma once

#include "app/updater.h"

#include <QPointer>
#include <QWidget>

namespace qf {

// Tells the user about updates in small dialogs that do not block the window.
class DialogUpdatePresenter final : public UpdatePresenter {
public:
    void offer(const UpdateOffer& offer, const QString& currentVersion) override;
    void upToDate(const QString& currentVersion) override;
    void failed(const QString& detail) override;
};

} // namespace qf
