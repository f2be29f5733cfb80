// What the user types about the project (name, owner e-mail, region) and the repository owner,
// through the validators and the derived plan, as UTF-8 or as raw UTF-16 text with lone
// surrogates. The parts are separated by U+0000.

#include "fuzz_support.h"

#include "model/project_model.h"

namespace {

using namespace qf;

bool isPlainName(const QString& name) {
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')) {
            return false;
        }
    }
    return name.size() >= 2 && name.size() <= 40;
}

// The result is the e-mail with "+" and the tag inserted before one of its at signs.
bool insertsTag(const QString& email, const QString& tag, const QString& result) {
    const QString inserted = u'+' + tag + u'@';
    for (qsizetype at = result.indexOf(inserted); at >= 0; at = result.indexOf(inserted, at + 1)) {
        if (result.left(at) + result.mid(at + 1 + tag.size()) == email) {
            return true;
        }
    }
    return false;
}

void check(const QString& name, const QString& email, const QString& owner) {
    const QString normalized = normalizedProjectName(name);
    if (normalizedProjectName(normalized) != normalized) {
        fuzz::fail("normalizedProjectName", "normalising twice changes the name again");
    }
    if (!validateProjectName(name) && (normalized != name || !isPlainName(name))) {
        fuzz::fail("validateProjectName", "accepted a name that is not plain and normalised");
    }
    if (!validateOwnerEmail(email) && email.count(u'@') != 1) {
        fuzz::fail("validateOwnerEmail", "accepted an e-mail without exactly one at sign");
    }
    if (!validateRegion(name) && !knownRegionList().contains(name)) {
        fuzz::fail("validateRegion", "accepted an unknown region");
    }
    const ProjectPlan plan = derive(name, email, owner);
    if (const auto addressed = plusAddressed(email, plan.devAccountName);
        addressed && !insertsTag(email, plan.devAccountName, *addressed)) {
        fuzz::fail("plusAddressed", "changed more than the inserted tag");
    }
    trustPolicy(email, plan.repo.value_or(QString()), DeployEnv::prod);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [encoding, bytes] = fuzz::choose(data, size, 2);
    const QString text = encoding == 0 ? QString::fromUtf8(bytes) : fuzz::utf16Text(bytes);
    const QStringList parts = text.split(QChar(u'\0'));
    check(parts.value(0), parts.value(1), parts.value(2));
    return 0;
}
