#include "app/updater.h"

#include "model/web_address.h"
#include "qf/config.h"

namespace qf {

namespace {

QByteArray fetchFeed(const HTTPClient& http, const QUrl& feed, std::stop_token stop) {
    HTTPRequest request;
    request.url = feed.toString(QUrl::FullyEncoded);
    request.timeout = std::chrono::seconds(30);
    HTTPAnswer answer = http.send(request, stop);
    if (!answer.response.isHTTP() || *answer.response.statusCode != 200) {
        throw UpdateFeedError(QStringLiteral("The update feed answered with status %1.")
                                  .arg(answer.response.statusCode
                                           ? QString::number(*answer.response.statusCode)
                                           : QStringLiteral("none")));
    }
    return answer.body;
}

} // namespace

Updater::Updater(QUrl feed, QString currentVersion, std::shared_ptr<const HTTPClient> http,
                 std::shared_ptr<UpdatePresenter> presenter, QObject* parent)
    : QObject(parent)
    , feed_(std::move(feed))
    , currentVersion_(std::move(currentVersion))
    , http_(std::move(http))
    , presenter_(std::move(presenter)) {
    timer_.setInterval(kAutomaticInterval);
    connect(&timer_, &QTimer::timeout, this, [this] { check(false); });
}

Updater::~Updater() = default;

void Updater::checkForUpdates() {
    check(true);
}

void Updater::setAutomaticallyChecksForUpdates(bool on) {
    if (!on) {
        timer_.stop();
        return;
    }
    if (!timer_.isActive()) {
        timer_.start();
        check(false);
    }
}

void Updater::check(bool userAsked) {
    userAsked_ = userAsked_ || userAsked;
    if (checking_) {
        return;
    }
    checking_ = true;
    tasks_.start([http = http_, feed = feed_](
                     std::stop_token stop) { return newestOffer(fetchFeed(*http, feed, stop)); },
                 [this](const Outcome<std::optional<UpdateOffer>>& outcome) {
                     const bool reported = std::exchange(userAsked_, false);
                     checking_ = false;
                     if (!outcome) {
                         if (reported) {
                             presenter_->failed(outcome.errorMessage());
                         }
                     } else if (outcome.value() &&
                                compareVersions(outcome.value()->version, currentVersion_) > 0) {
                         presenter_->offer(*outcome.value(), currentVersion_);
                     } else if (reported) {
                         presenter_->upToDate(currentVersion_);
                     }
                     emit checkFinished();
                 });
}

void UpdaterController::start(const QString& feedAddress, std::shared_ptr<const HTTPClient> http,
                              std::shared_ptr<UpdatePresenter> presenter) {
    // What the feed offers is trusted only as far as its transport is.
    const std::optional<QUrl> feed = httpsAddress(feedAddress);
    if (controller_ || !feed) {
        return;
    }
    controller_ = std::make_unique<Updater>(*feed, QString::fromUtf8(config::kApplicationVersion),
                                            std::move(http), std::move(presenter));
    controller_->setAutomaticallyChecksForUpdates(true);
}

void UpdaterController::checkForUpdates() const {
    if (controller_) {
        controller_->checkForUpdates();
    }
}

} // namespace qf
