#include "awsapi/endpoints.h"

#include "awsapi/aws_error.h"

#include <QRegularExpression>
#include <QUrl>

namespace qf::awsapi {

namespace {

// A region becomes part of a host name, so it must be one DNS label (as the SDKs' endpoint
// rules require): nothing else may reach the host.
bool isValidRegion(const QString& region) {
    static const QRegularExpression label(QStringLiteral("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"));
    return label.match(region).hasMatch();
}

std::optional<QString> nonEmpty(const EnvironmentLookup& environment, const QString& name) {
    auto value = environment(name);
    if (value && !value->trimmed().isEmpty()) {
        return value;
    }
    return std::nullopt;
}

std::optional<ServiceEndpoint> configuredEndpoint(AWSService service,
                                                  const EnvironmentLookup& environment) {
    if (auto ignore = nonEmpty(environment, QStringLiteral("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"));
        ignore && ignore->trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    const QString specific =
        QStringLiteral("AWS_ENDPOINT_URL_") +
        serviceId(service).toUpper().replace(QLatin1Char(' '), QLatin1Char('_'));
    QString variable = specific;
    auto value = nonEmpty(environment, specific);
    if (!value) {
        variable = QStringLiteral("AWS_ENDPOINT_URL");
        value = nonEmpty(environment, variable);
    }
    if (!value) {
        return std::nullopt;
    }
    const QUrl url(value->trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        throw AWSConfigurationError(variable +
                                    QStringLiteral(" is not an absolute http or https address."));
    }
    QString base = url.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return ServiceEndpoint{base, {}, {}};
}

} // namespace

QString serviceId(AWSService service) {
    switch (service) {
    case AWSService::sts:
        return QStringLiteral("STS");
    case AWSService::organizations:
        return QStringLiteral("Organizations");
    case AWSService::iam:
        return QStringLiteral("IAM");
    case AWSService::ssoOIDC:
        return QStringLiteral("SSO OIDC");
    case AWSService::ssoPortal:
        return QStringLiteral("SSO");
    }
    return {};
}

ServiceEndpoint resolveEndpoint(AWSService service, const QString& region,
                                const EnvironmentLookup& environment) {
    if (!isValidRegion(region)) {
        throw AWSConfigurationError(
            QStringLiteral("\"%1\" is not a valid AWS region.").arg(region));
    }
    const QString global = QStringLiteral("us-east-1");
    ServiceEndpoint endpoint;
    switch (service) {
    case AWSService::sts:
        endpoint = {QStringLiteral("https://sts.%1.amazonaws.com").arg(region),
                    QStringLiteral("sts"), region};
        break;
    case AWSService::organizations:
        endpoint = {QStringLiteral("https://organizations.us-east-1.amazonaws.com"),
                    QStringLiteral("organizations"), global};
        break;
    case AWSService::iam:
        endpoint = {QStringLiteral("https://iam.amazonaws.com"), QStringLiteral("iam"), global};
        break;
    case AWSService::ssoOIDC:
        endpoint = {QStringLiteral("https://oidc.%1.amazonaws.com").arg(region), {}, {}};
        break;
    case AWSService::ssoPortal:
        endpoint = {QStringLiteral("https://portal.sso.%1.amazonaws.com").arg(region), {}, {}};
        break;
    }
    if (auto configured = configuredEndpoint(service, environment)) {
        endpoint.baseURL = configured->baseURL;
    }
    return endpoint;
}

std::optional<QString> awsCABundle(const EnvironmentLookup& environment) {
    return nonEmpty(environment, QStringLiteral("AWS_CA_BUNDLE"));
}

} // namespace qf::awsapi
