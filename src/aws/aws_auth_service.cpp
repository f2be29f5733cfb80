#include "aws/aws_auth_service.h"

#include "aws/auth_error.h"
#include "awsapi/organizations_client.h"

#include <exception>
#include <variant>

namespace qf {

AWSAuthService::AWSAuthService(std::shared_ptr<const AWSValidating> validator,
                               std::shared_ptr<const AWSBootstrapping> bootstrapper,
                               std::shared_ptr<const SecretStore> store,
                               awsapi::ClientOptions clientOptions, OpenURLAction openURL)
    : validator_(std::move(validator))
    , bootstrapper_(std::move(bootstrapper))
    , store_(std::move(store))
    , clientOptions_(std::move(clientOptions))
    , openURL_(std::move(openURL))
    , ssoSessions_(std::make_shared<SSOSessionCache>(store_, clientOptions_.clock)) {}

std::shared_ptr<const AWSCredentialSource>
AWSAuthService::credentialSource(const AWSMethod& method) const {
    if (const auto* profile = std::get_if<AWSMethod::Profile>(&method.value)) {
        return std::make_shared<ProfileCredentialSource>(profile->name, clientOptions_);
    }
    if (const auto* sso = std::get_if<AWSMethod::SSO>(&method.value)) {
        return std::make_shared<SSODeviceFlowSource>(
            sso->startURL, sso->region, sso->accountId, sso->roleName,
            std::make_shared<SDKSSOFlowClient>(clientOptions_), openURL_, ssoSessions_);
    }
    // Read at every call, so the source holds the pair stored at this moment. A store that
    // cannot be read counts as holding none.
    std::optional<QString> stored;
    try {
        stored = store_->get(kAccessKeyPairKey);
    } catch (const std::exception&) {
    }
    if (!stored) {
        throw AuthError::invalidCredentials();
    }
    return std::make_shared<AccessKeyCredentialSource>(accessKeySource(*stored));
}

void AWSAuthService::saveMethod(const AWSMethod& method) const {
    store_->set(method.toJSON(), kMethodKey);
}

ValidatedAWSIdentity AWSAuthService::signIn(const AWSMethod& method, const QString& region,
                                            std::stop_token stop) const {
    const auto resolver = credentialSource(method)->resolve(stop);
    ValidatedAWSIdentity identity = validator_->validate(resolver, region, stop);
    saveMethod(method);
    return identity;
}

namespace {

// Clean-up on a failure path: the failure being reported matters, not this one.
void removeQuietly(const SecretStore& store, const QString& key) {
    try {
        store.remove(key);
    } catch (const std::exception&) {
    }
}

} // namespace

ValidatedAWSIdentity AWSAuthService::signIn(const QString& accessKeyId,
                                            const QString& secretAccessKey, const QString& region,
                                            std::stop_token stop) const {
    store_->set(accessKeyId + u':' + secretAccessKey, kAccessKeyPairKey);
    try {
        return signIn(AWSMethod::accessKeys(), region, std::move(stop));
    } catch (...) {
        removeQuietly(*store_, kAccessKeyPairKey);
        throw;
    }
}

AWSAccountReadiness AWSAuthService::signInNewAccount(const QString& accessKeyId,
                                                     const QString& secretAccessKey,
                                                     const QString& region,
                                                     std::stop_token stop) const {
    store_->set(accessKeyId + u':' + secretAccessKey, kAccessKeyPairKey);
    try {
        const auto resolver = credentialSource(AWSMethod::accessKeys())->resolve(stop);
        AWSAccountReadiness readiness = bootstrapper_->checkAccount(resolver, region, stop);
        switch (readiness.kind()) {
        case AWSAccountReadiness::Kind::ready:
            saveMethod(AWSMethod::accessKeys());
            break;
        case AWSAccountReadiness::Kind::needsOrganization:
            // The pair stays for enableOrganization.
            break;
        case AWSAccountReadiness::Kind::otherOrganization:
            removeQuietly(*store_, kAccessKeyPairKey);
            break;
        }
        return readiness;
    } catch (...) {
        removeQuietly(*store_, kAccessKeyPairKey);
        throw;
    }
}

ValidatedAWSIdentity AWSAuthService::enableOrganization(const QString& region,
                                                        std::stop_token stop) const {
    const auto resolver = credentialSource(AWSMethod::accessKeys())->resolve(stop);
    bootstrapper_->createOrganization(resolver, region, stop);
    AWSAccountReadiness readiness = bootstrapper_->checkAccount(resolver, region, stop);
    auto* ready = std::get_if<AWSAccountReadiness::Ready>(&readiness.value);
    if (!ready) {
        throw AuthError::invalidCredentials();
    }
    saveMethod(AWSMethod::accessKeys());
    return std::move(ready->identity);
}

std::optional<RestoredAWSSignIn> AWSAuthService::restore(const QString& region,
                                                         std::stop_token stop) const {
    const std::optional<QString> stored = store_->get(kMethodKey);
    if (!stored) {
        return std::nullopt;
    }
    AWSMethod method = AWSMethod::fromJSON(*stored);
    const auto resolver = credentialSource(method)->resolve(stop);
    ValidatedAWSIdentity identity = validator_->validate(resolver, region, stop);
    return RestoredAWSSignIn{std::move(method), std::move(identity)};
}

QStringList AWSAuthService::organizationAccountNames(const AWSMethod& method, const QString& region,
                                                     std::stop_token stop) const {
    const awsapi::OrganizationsClient organizations(region, credentialSource(method)->resolve(stop),
                                                    clientOptions_);
    QStringList names;
    awsapi::forEachAccount(
        organizations,
        [&](const awsapi::Account& account) {
            if (account.name) {
                names.append(*account.name);
            }
            return true;
        },
        stop);
    return names;
}

} // namespace qf
