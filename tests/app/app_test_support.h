/*
 * Gives tests an update presenter that shows nothing and instead appends one line per message, in
 * call order, so a test can compare the whole list.
 */
#pragma once

#include "app/updater.h"

#include <QStringList>

namespace qf::test {

// Records what the updater would tell the user.
struct RecordingPresenter : UpdatePresenter {
    QStringList said;
    void offer(const UpdateOffer& offer, const QString& current) override {
        said.append(QStringLiteral("offer %1 over %2 at %3")
                        .arg(offer.version, current, offer.downloadPage.toString()));
    }
    void upToDate(const QString& current) override {
        said.append(QStringLiteral("up to date at %1").arg(current));
    }
    // The reason is dropped, so a failed check always records exactly "failed".
    void failed(const QString&) override { said.append(QStringLiteral("failed")); }
};

} // namespace qf::test
