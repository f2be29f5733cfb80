#include "awsapi/clock_skew.h"

#include <curl/curl.h>

namespace qf::awsapi {

std::shared_ptr<ClockSkew> ClockSkew::process() {
    static const auto shared = std::make_shared<ClockSkew>();
    return shared;
}

bool ClockSkew::learn(const HTTPResponse& response, const QDateTime& localNow) {
    const auto date = response.header("Date");
    if (!date) {
        return false;
    }
    // libcurl reads every date format HTTP allows.
    const time_t seconds = curl_getdate(date->constData(), nullptr);
    if (seconds < 0 || !localNow.isValid()) {
        return false;
    }
    offset_.store(static_cast<qint64>(seconds) * 1000 - localNow.toMSecsSinceEpoch(),
                  std::memory_order_relaxed);
    return true;
}

bool isClockSkewError(const AWSServiceError& error) {
    const QString& code = error.code();
    if (code == u"RequestTimeTooSkewed" || code == u"RequestExpired" ||
        code == u"RequestInTheFuture") {
        return true;
    }
    // These codes also stand for a wrong key or a changed request; only the message tells.
    if (code == u"InvalidSignatureException" || code == u"SignatureDoesNotMatch") {
        const QString& message = error.serviceMessage();
        return message.contains(QLatin1String("Signature expired")) ||
               message.contains(QLatin1String("Signature not yet current"));
    }
    return false;
}

} // namespace qf::awsapi
