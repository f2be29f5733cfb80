#pragma once

#include "app/update_feed.h"
#include "http/http_client.h"
#include "state/background_tasks.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

namespace qf {

// How the updater tells the user what a check found. The application shows dialogs; tests
// record.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // A newer release than `currentVersion`.
    virtual void offer(const UpdateOffer& offer, const QString& currentVersion) = 0;
    // Only for a check the user asked for.
    virtual void upToDate(const QString& currentVersion) = 0;
    // Only for a check the user asked for: the feed could not be fetched or read.
    virtual void failed(const QString& detail) = 0;
};

// Checks the update feed and offers a newer release. Checks run off the GUI thread; their
// outcome is presented on it. Automatic checks are quiet about failures and about being up to
// date; a check the user asked for reports every outcome.
class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::hours kAutomaticInterval{24};

    Updater(QUrl feed, QString currentVersion, std::shared_ptr<const HTTPClient> http,
            std::shared_ptr<UpdatePresenter> presenter, QObject* parent = nullptr);
    ~Updater() override;

    // A check the user asked for. While a check runs, another request joins it.
    void checkForUpdates();
    // On: a quiet check now and every kAutomaticInterval.
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyChecksForUpdates() const { return timer_.isActive(); }
    bool isChecking() const { return checking_; }

signals:
    // After a check's outcome has been presented (or kept quiet).
    void checkFinished();

private:
    void check(bool userAsked);

    QUrl feed_;
    QString currentVersion_;
    std::shared_ptr<const HTTPClient> http_;
    std::shared_ptr<UpdatePresenter> presenter_;
    QTimer timer_;
    bool checking_ = false;
    bool userAsked_ = false;
    BackgroundTasks tasks_{this}; // last: no check outlives what its delivery touches
};

// The updater of the running application: absent until launching has finished, and absent for
// good in a build without an update feed or whose feed address is not an https address.
class UpdaterController {
public:
    UpdaterController() = default;

    // Creates the updater with automatic checks on, once; nothing without an https feed address.
    void start(const QString& feedAddress, std::shared_ptr<const HTTPClient> http,
               std::shared_ptr<UpdatePresenter> presenter);
    // The menu command: a check when the updater exists, otherwise nothing.
    void checkForUpdates() const;
    Updater* controller() const { return controller_.get(); }

private:
    std::unique_ptr<Updater> controller_;
};

} // namespace qf
