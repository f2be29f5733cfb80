#pragma once

#include "model/errors.h"

namespace qf::awsapi {

// Credentials could not be resolved: an unknown or incomplete profile, a failed credential
// process, a missing IAM Identity Center sign-in, absent environment variables. The message
// names the profile, file or variable at fault and never carries a secret.
class CredentialsError : public MessageError {
public:
    explicit CredentialsError(QString message)
        : MessageError(std::move(message)) {}
};

} // namespace qf::awsapi
