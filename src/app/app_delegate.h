#pragma once

#include "app/updater.h"
#include "http/http_client.h"

#include <QObject>

#include <memory>

namespace qf {

// Answers the application's life-cycle events: starts the updater once launching has finished,
// and quits when the last window closes.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `http` fetches the update feed; `presenter` shows what a check found.
    AppDelegate(std::shared_ptr<const HTTPClient> http, std::shared_ptr<UpdatePresenter> presenter,
                QObject* parent = nullptr);

    UpdaterController& updater() { return updater_; }
    const UpdaterController& updater() const { return updater_; }

    // Starts the updater (with automatic checks) when the build names an https update feed.
    void applicationDidFinishLaunching(const QString& feedAddress);
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

private:
    std::shared_ptr<const HTTPClient> http_;
    std::shared_ptr<UpdatePresenter> presenter_;
    UpdaterController updater_;
};

} // namespace qf
