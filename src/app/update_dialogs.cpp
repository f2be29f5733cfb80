#include "app/update_dialogs.h"

#include "ui/browser.h"
#include "ui/plain_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace qf {

namespace {

// The texts carry what the feed and the server said: plain text, never markup or links.
QMessageBox* message(QMessageBox::Icon icon, const QString& text, const QString& informative) {
    auto* box = new QMessageBox(icon, QStringLiteral("Software Update"), text,
                                QMessageBox::NoButton, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informative);
    usePlainText(*box);
    return box;
}

} // namespace

void DialogUpdatePresenter::offer(const UpdateOffer& offer, const QString& currentVersion) {
    QMessageBox* box = message(QMessageBox::Information,
                               QStringLiteral("A new version of Quill Fern is available."),
                               QStringLiteral("Quill Fern %1 is available; you have %2.")
                                   .arg(offer.version, currentVersion));
    if (!offer.releaseNotes.isEmpty()) {
        box->setDetailedText(offer.releaseNotes);
    }
    QPushButton* download = box->addButton(QStringLiteral("Download…"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
    const QUrl page = offer.downloadPage;
    QObject::connect(download, &QPushButton::clicked, box, [page] { Browser::open(page); });
    box->open();
}

void DialogUpdatePresenter::upToDate(const QString& currentVersion) {
    QMessageBox* box =
        message(QMessageBox::Information, QStringLiteral("Quill Fern is up to date."),
                QStringLiteral("Version %1 is the newest version.").arg(currentVersion));
    box->addButton(QMessageBox::Ok);
    box->open();
}

void DialogUpdatePresenter::failed(const QString& detail) {
    QMessageBox* box =
        message(QMessageBox::Warning, QStringLiteral("Quill Fern couldn't check for updates."),
                QStringLiteral("Check your internet connection and try again later."));
    box->setDetailedText(detail);
    box->addButton(QMessageBox::Ok);
    box->open();
}

} // namespace qf
