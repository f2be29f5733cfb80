#include "screens/alert.h"

#include "ui/plain_message_box.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace qf {

namespace {
Alert::Answerer& nextAnswer() {
    static Alert::Answerer answer;
    return answer;
}
} // namespace

void Alert::ask(QWidget* parent, const AlertRequest& request,
                std::function<void(const QString&)> answered) {
    if (auto answer = std::exchange(nextAnswer(), nullptr)) {
        answered(answer(request));
        return;
    }
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(request.title);
    box->setInformativeText(request.message);
    // The message quotes names and paths the user and the file system chose: shown verbatim.
    usePlainText(*box);
    box->setWindowModality(Qt::WindowModal);
    QString cancelTitle;
    // By button, not by shown text: a desktop may add keyboard accelerators to the text.
    QHash<const QAbstractButton*, QString> titles;
    for (const AlertRequest::Button& button : request.buttons) {
        const bool cancel = button.role == AlertRequest::Role::cancel;
        QPushButton* pushButton = box->addButton(
            button.title, cancel ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
        titles.insert(pushButton, button.title);
        if (cancel) {
            // Return and Escape both take the harmless answer.
            box->setDefaultButton(pushButton);
            box->setEscapeButton(pushButton);
            cancelTitle = button.title;
        }
    }
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, cancelTitle, titles, parent = QPointer<QWidget>(parent),
                      answered = std::move(answered)] {
                         if (!parent) {
                             return;
                         }
                         answered(titles.value(box->clickedButton(), cancelTitle));
                     });
    box->open();
}

void Alert::setNextAnswer(Answerer answer) {
    nextAnswer() = std::move(answer);
}

} // namespace qf
