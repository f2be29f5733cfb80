#pragma once

// A fake AWS over TLS with one organization, reached by real AWS clients under the real host
// names, and a facade signed in as the management account's administrator.

#include "awsapi/static_credential_resolver.h"
#include "fakes/aws/fake_aws_server.h"
#include "http/curl_http_client.h"
#include "provisioning/sdk_provisioning_facade.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qf {

class FakeOrganizationTest : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        CurlHttpClient::setConnectTo(server.connectToEntries());
        options.http =
            std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath().string()));
        options.retry.sleep = [](std::chrono::nanoseconds, std::stop_token) {}; // no real backoff
        managementId =
            aws().addAccount(QStringLiteral("acme-root"), QStringLiteral("root@acme.test"));
        organizationId = aws().createOrganization(managementId);
        admin = aws().addUserKey(managementId, QStringLiteral("admin"));
    }
    void TearDown() override { CurlHttpClient::setConnectTo({}); }

    fakes::FakeAWS& aws() { return server.aws(); }

    // A member account already in the organization, with the access role CreateAccount gives.
    QString addMember(const QString& name,
                      fakes::AccountStatus status = fakes::AccountStatus::active) {
        const QString id = aws().addAccount(name, name + QStringLiteral("@acme.test"));
        aws().joinOrganization(id, organizationId);
        aws().modify([&](fakes::FakeAWSState& state) {
            fakes::FakeAccount& account = *state.account(id);
            account.status = status;
            fakes::FakeRole role;
            role.name = QStringLiteral("OrganizationAccountAccessRole");
            role.roleId = QStringLiteral("AROAORGACCESS") + id.left(8);
            role.createDate = QDateTime::currentDateTimeUtc();
            role.assumeRolePolicyDocument =
                QStringLiteral(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
                               R"("Principal":{"AWS":"arn:aws:iam::%1:root"},)"
                               R"("Action":"sts:AssumeRole"}]})")
                    .arg(managementId);
            role.attachedPolicyArns = {
                QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess")};
            account.roles.push_back(role);
        });
        return id;
    }

    std::shared_ptr<SDKProvisioningFacade> makeFacade() {
        return std::make_shared<SDKProvisioningFacade>(
            [this](std::stop_token) {
                ++resolutions;
                return std::make_shared<awsapi::StaticCredentialResolver>(admin.accessKeyId,
                                                                          admin.secretAccessKey);
            },
            QStringLiteral("eu-west-1"), options,
            [this](std::chrono::nanoseconds wait, std::stop_token stop) {
                pollWaits.push_back(wait);
                return !stop.stop_requested();
            });
    }

    int count(const QString& operation) {
        return static_cast<int>(server.aws().requests(operation).size());
    }

    fakes::FakeAWSServer server;
    awsapi::ClientOptions options;
    QString managementId;
    QString organizationId;
    fakes::FakeKeys admin;
    std::atomic<int> resolutions = 0;
    std::vector<std::chrono::nanoseconds> pollWaits;
};

} // namespace qf
