#pragma once

#include "fuzz_support.h"

#include "awsapi/aws_error.h"
#include "awsapi/credentials.h"
#include "http/transport_error.h"

#include <functional>
#include <memory>

namespace qf::fuzz {

struct AWSOperation {
    const char* name;
    std::function<void(const awsapi::ClientOptions&)> call;
};

// Fixed credentials, so that every request is signed as in the program.
inline std::shared_ptr<const awsapi::CredentialResolver> fixedCredentials() {
    class Fixed : public awsapi::CredentialResolver {
    public:
        awsapi::Credentials resolve(std::stop_token) const override {
            return {QStringLiteral("AKIDEXAMPLE"), QStringLiteral("secret"),
                    QStringLiteral("token"), std::nullopt};
        }
    };
    return std::make_shared<Fixed>();
}

// One AWS operation against answers from the input. Whatever the answers, the operation
// succeeds only on a 2xx HTTP answer, fails with AWSServiceError for any other HTTP answer (its
// status, a code), with AWSDecodingError for an unreadable one (without quoting it), or passes
// the transport's failure on; nothing else may come out.
inline void runAWSOperation(const AWSOperation& operation, const QByteArray& script) {
    const auto server = std::make_shared<ScriptedServer>(script);
    const awsapi::ClientOptions options = clientOptions(server);
    const auto status = [&server]() -> std::optional<int> {
        const std::optional<HTTPAnswer> last = server->lastAnswer();
        return last ? last->response.statusCode : std::nullopt;
    };
    try {
        operation.call(options);
        trace(operation.name, "ok");
        if (!status() || *status() < 200 || *status() > 299) {
            fail(operation.name, "succeeded without a 2xx HTTP answer");
        }
    } catch (const awsapi::AWSServiceError& error) {
        trace(operation.name, error.what());
        if (!status() || (*status() >= 200 && *status() <= 299) ||
            error.httpStatus() != *status()) {
            fail(operation.name, "service error without a matching non-2xx HTTP answer");
        }
        if (error.code().isEmpty()) {
            fail(operation.name, "service error without a code");
        }
    } catch (const awsapi::AWSDecodingError& error) {
        trace(operation.name, error.what());
        // The reason follows "Could not read the answer of SERVICE OPERATION: ".
        const QString message = error.message();
        const QString reason = message.mid(message.indexOf(QStringLiteral(": ")) + 2);
        const QByteArray body = server->lastAnswer() ? server->lastAnswer()->body : QByteArray();
        if (body.size() >= 16 && reason.contains(QString::fromUtf8(body))) {
            fail(operation.name, "the decoding error quotes the answer");
        }
    } catch (const TransportError& error) {
        trace(operation.name, error.what());
    } catch (const std::exception& error) {
        fail(operation.name, (std::string(typeid(error).name()) + ": " + error.what()).c_str());
    }
}

} // namespace qf::fuzz
