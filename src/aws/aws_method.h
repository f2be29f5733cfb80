#pragma once

#include <QString>

#include <exception>
#include <string>
#include <variant>

namespace qf {

// How the user signs in to AWS; stored as JSON so the sign-in can be restored at launch.
struct AWSMethod {
    // A named profile of the user's AWS CLI files.
    struct Profile {
        QString name;
        friend bool operator==(const Profile&, const Profile&) = default;
    };
    // An access key pair; the pair itself lies in the secret store.
    struct AccessKeys {
        friend bool operator==(const AccessKeys&, const AccessKeys&) = default;
    };
    // IAM Identity Center: the portal, the region of its instance, and the account and role
    // whose credentials to take.
    struct SSO {
        QString startURL;
        QString region;
        QString accountId;
        QString roleName;
        friend bool operator==(const SSO&, const SSO&) = default;
    };
    enum class Kind { profile, accessKeys, sso };

    std::variant<Profile, AccessKeys, SSO> value;

    static AWSMethod profile(QString name) { return {Profile{std::move(name)}}; }
    static AWSMethod accessKeys() { return {AccessKeys{}}; }
    static AWSMethod sso(QString startURL, QString region, QString accountId, QString roleName) {
        return {
            SSO{std::move(startURL), std::move(region), std::move(accountId), std::move(roleName)}};
    }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    // Compact JSON with exactly one member named after the case, e.g.
    // {"profile":{"name":"dev"}}.
    QString toJSON() const;
    // Reads the JSON form back; throws AWSMethodDecodingError when the text is not one.
    static AWSMethod fromJSON(const QString& text);

    friend bool operator==(const AWSMethod&, const AWSMethod&) = default;
};

// The stored text is not the JSON form of an AWSMethod.
class AWSMethodDecodingError : public std::exception {
public:
    explicit AWSMethodDecodingError(const QString& description)
        : description_(description.toStdString()) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

} // namespace qf
