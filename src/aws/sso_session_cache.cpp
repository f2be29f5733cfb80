#include "aws/sso_session_cache.h"

#include "model/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qf {

namespace {

const QString kStartURL = QStringLiteral("startURL");
const QString kRegion = QStringLiteral("region");
const QString kAccessToken = QStringLiteral("accessToken");
const QString kExpiresAt = QStringLiteral("expiresAt");

} // namespace

QString SSOKeptToken::toJSON() const {
    const QJsonObject object{{kStartURL, startURL},
                             {kRegion, region},
                             {kAccessToken, accessToken},
                             {kExpiresAt, expiresAt.toUTC().toString(Qt::ISODateWithMs)}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<SSOKeptToken> SSOKeptToken::fromJSON(const QString& text) {
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    SSOKeptToken token{
        object.value(kStartURL).toString(), object.value(kRegion).toString(),
        object.value(kAccessToken).toString(),
        QDateTime::fromString(object.value(kExpiresAt).toString(), Qt::ISODateWithMs).toUTC()};
    if (token.startURL.isEmpty() || token.region.isEmpty() || token.accessToken.isEmpty() ||
        !token.expiresAt.isValid()) {
        return std::nullopt;
    }
    return token;
}

SSOSessionCache::SSOSessionCache(std::shared_ptr<const SecretStore> store, Clock clock)
    : store_(std::move(store))
    , clock_(std::move(clock)) {}

QDateTime SSOSessionCache::now() const {
    return clock_ ? clock_().toUTC() : QDateTime::currentDateTimeUtc();
}

bool SSOSessionCache::lastsLongEnough(const QDateTime& expiry) const {
    return expiry.isValid() &&
           now().msecsTo(expiry) > std::chrono::milliseconds(kExpiryMargin).count();
}

std::optional<SSORoleCredentials> SSOSessionCache::roleCredentials(const RoleKey& role) const {
    const std::lock_guard lock(mutex_);
    const auto found = roles_.find(role);
    if (found == roles_.end() || !lastsLongEnough(*found->second.expiration)) {
        return std::nullopt;
    }
    return found->second;
}

void SSOSessionCache::keepRoleCredentials(const RoleKey& role,
                                          const SSORoleCredentials& credentials) {
    if (!credentials.expiration) {
        return;
    }
    const std::lock_guard lock(mutex_);
    roles_.insert_or_assign(role, credentials);
}

std::optional<SSOKeptToken> SSOSessionCache::storedToken() const {
    std::optional<QString> stored;
    try {
        stored = store_->get(kTokenKey);
    } catch (const std::exception&) {
    }
    return stored ? SSOKeptToken::fromJSON(*stored) : std::nullopt;
}

std::optional<QString> SSOSessionCache::usableToken(const QString& startURL,
                                                    const QString& region) {
    const auto usable = [&](const SSOKeptToken& token) {
        return token.startURL == startURL && token.region == region &&
               lastsLongEnough(token.expiresAt);
    };
    if (token_ && usable(*token_)) {
        return token_->accessToken;
    }
    // Left by an earlier launch, or by another service over the same store.
    if (auto stored = storedToken(); stored && usable(*stored)) {
        token_ = std::move(stored);
        return token_->accessToken;
    }
    return std::nullopt;
}

void SSOSessionCache::keepToken(const SSOKeptToken& token) {
    token_ = token;
    try {
        store_->set(token.toJSON(), kTokenKey);
    } catch (const std::exception&) {
        // Kept in memory still; the next launch signs in again.
    }
}

SSOSessionCache::Token SSOSessionCache::token(const QString& startURL, const QString& region,
                                              const std::function<SSOAccessToken()>& signIn,
                                              std::stop_token stop) {
    const std::pair key(startURL, region);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto kept = usableToken(startURL, region)) {
            return {std::move(*kept), true};
        }
        const auto running = signIns_.find(key);
        if (running == signIns_.end()) {
            break;
        }
        const std::shared_ptr<SignIn> other = running->second;
        if (!signInEnded_.wait(lock, stop, [&] { return other->ended; })) {
            throw CancellationError();
        }
        if (other->accessToken) {
            return {*other->accessToken, false};
        }
        if (!other->stopped) {
            std::rethrow_exception(other->error);
        }
    }
    const auto own = std::make_shared<SignIn>();
    signIns_.emplace(key, own);
    lock.unlock();

    std::optional<SSOKeptToken> made;
    std::exception_ptr error;
    try {
        const SSOAccessToken answer = signIn();
        made = SSOKeptToken{startURL, region, answer.accessToken, now().addSecs(answer.expiresIn)};
    } catch (...) {
        error = std::current_exception();
    }

    lock.lock();
    signIns_.erase(key);
    own->ended = true;
    if (made) {
        keepToken(*made);
        own->accessToken = made->accessToken;
    } else {
        own->error = error;
        own->stopped = stop.stop_requested();
    }
    lock.unlock();
    signInEnded_.notify_all();
    if (error) {
        std::rethrow_exception(error);
    }
    return {made->accessToken, false};
}

void SSOSessionCache::forget(const QString& startURL, const QString& region,
                             const QString& accessToken) {
    const std::lock_guard lock(mutex_);
    if (token_ && token_->accessToken == accessToken) {
        token_.reset();
    }
    // Another resolve may have kept a newer token meanwhile: only the refused one goes.
    if (const auto stored = storedToken(); stored && stored->accessToken == accessToken) {
        try {
            store_->remove(kTokenKey);
        } catch (const std::exception&) {
        }
    }
    std::erase_if(roles_, [&](const auto& entry) {
        return std::get<0>(entry.first) == startURL && std::get<1>(entry.first) == region;
    });
}

} // namespace qf
