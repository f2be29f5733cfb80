#include "app/app_delegate.h"

namespace qf {

AppDelegate::AppDelegate(std::shared_ptr<const HTTPClient> http,
                         std::shared_ptr<UpdatePresenter> presenter, QObject* parent)
    : QObject(parent)
    , http_(std::move(http))
    , presenter_(std::move(presenter)) {}

void AppDelegate::applicationDidFinishLaunching(const QString& feedAddress) {
    updater_.start(feedAddress, http_, presenter_);
}

} // namespace qf
