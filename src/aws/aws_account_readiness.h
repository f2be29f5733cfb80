#pragma once

#include <QString>

#include <variant>

namespace qf {

// Whom AWS confirmed the credentials to belong to, and the region the check was made in.
struct ValidatedAWSIdentity {
    QString accountId;
    QString arn;
    QString region;

    friend bool operator==(const ValidatedAWSIdentity&, const ValidatedAWSIdentity&) = default;
};

// The verdict on a newly created AWS account.
struct AWSAccountReadiness {
    // The credentials belong to the management account of an organization.
    struct Ready {
        ValidatedAWSIdentity identity;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    // The account belongs to no organization yet.
    struct NeedsOrganization {
        ValidatedAWSIdentity identity;
        friend bool operator==(const NeedsOrganization&, const NeedsOrganization&) = default;
    };
    // The account belongs to an organization whose management account is another one.
    struct OtherOrganization {
        QString accountId;
        QString managementAccountId;
        friend bool operator==(const OtherOrganization&, const OtherOrganization&) = default;
    };
    enum class Kind { ready, needsOrganization, otherOrganization };

    std::variant<Ready, NeedsOrganization, OtherOrganization> value;

    static AWSAccountReadiness ready(ValidatedAWSIdentity identity) {
        return {Ready{std::move(identity)}};
    }
    static AWSAccountReadiness needsOrganization(ValidatedAWSIdentity identity) {
        return {NeedsOrganization{std::move(identity)}};
    }
    static AWSAccountReadiness otherOrganization(QString accountId, QString managementAccountId) {
        return {OtherOrganization{std::move(accountId), std::move(managementAccountId)}};
    }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    friend bool operator==(const AWSAccountReadiness&, const AWSAccountReadiness&) = default;
};

} // namespace qf
