#include "secrets/in_memory_secret_store.h"
#include "secrets/keychain_secret_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace qf {
namespace {

// Makes stores by service name: stores of one service share their values, as the application
// entry and AppState do with the keychain, and copies of an InMemorySecretStore do.
using StoreFactory = std::function<std::shared_ptr<const SecretStore>(const QString& service)>;

struct Implementation {
    std::string name;
    std::function<StoreFactory()> makeFactory;

    friend void PrintTo(const Implementation& implementation, std::ostream* out) {
        *out << implementation.name;
    }
};

StoreFactory inMemoryStores() {
    auto tables = std::make_shared<std::map<QString, InMemorySecretStore>>();
    return [tables](const QString& service) {
        const auto it = tables->try_emplace(service).first;
        return std::make_shared<InMemorySecretStore>(it->second);
    };
}

StoreFactory keychainStores() {
    return [](const QString& service) { return std::make_shared<KeychainSecretStore>(service); };
}

const QString kService = QStringLiteral("dev.quillfern.test");
const QString kOtherService = QStringLiteral("dev.quillfern.test.other");
const QString kKey = QStringLiteral("github-token");

class SecretStoreContract : public testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        stores = GetParam().makeFactory();
        store = stores(kService);
    }
    StoreFactory stores;
    std::shared_ptr<const SecretStore> store;
};

TEST_P(SecretStoreContract, AbsentKeyReadsAsNothingAndDeletes) {
    EXPECT_EQ(store->get(kKey), std::nullopt);
    EXPECT_NO_THROW(store->remove(kKey));
    EXPECT_EQ(store->get(kKey), std::nullopt);
}

TEST_P(SecretStoreContract, SetReplacesAndValuesRoundTripExactly) {
    const QString values[] = {
        QStringLiteral("ghp_16C7e42F292c6912E7710c838347Ae178B4a"),
        QStringLiteral("AKIAIOSFODNN7EXAMPLE:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
        QString::fromUtf16(u"Grüße — ✓ 日本 🔑"),
        QChar(0xFEFF) + QStringLiteral("a leading byte-order mark is part of the value"),
        QString::fromUtf16(u"before\0after", 12),
        QStringLiteral("line\nbreak\ttab, trailing space "),
        QString(),
    };
    const auto sameService = stores(kService);
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        store->set(value, kKey);
        const std::optional<QString> read = sameService->get(kKey);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->toUtf8(), value.toUtf8());
    }
}

TEST_P(SecretStoreContract, RemoveDeletesOnlyThatKey) {
    store->set(QStringLiteral("token"), kKey);
    store->set(QStringLiteral("{\"accessKeys\":{}}"), QStringLiteral("aws-method"));
    store->remove(kKey);
    EXPECT_EQ(store->get(kKey), std::nullopt);
    EXPECT_EQ(store->get(QStringLiteral("aws-method")), QStringLiteral("{\"accessKeys\":{}}"));
    EXPECT_NO_THROW(store->remove(kKey));
}

TEST_P(SecretStoreContract, OtherServiceIsNeverSeenChangedOrDeleted) {
    const auto other = stores(kOtherService);
    store->set(QStringLiteral("mine"), kKey);
    EXPECT_EQ(other->get(kKey), std::nullopt);

    other->set(QStringLiteral("theirs"), kKey);
    EXPECT_EQ(store->get(kKey), QStringLiteral("mine"));
    EXPECT_EQ(other->get(kKey), QStringLiteral("theirs"));

    other->remove(kKey);
    EXPECT_EQ(store->get(kKey), QStringLiteral("mine"));
    EXPECT_EQ(other->get(kKey), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Implementations, SecretStoreContract,
                         testing::Values(Implementation{"InMemory", inMemoryStores},
                                         Implementation{"Keychain", keychainStores}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace qf
