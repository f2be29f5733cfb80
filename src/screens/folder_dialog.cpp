/*
 * Shows a directory-only picker that is window-modal to its parent and returns at once, reporting
 * how it closed through a callback. If a test has queued an answer, choose() shows nothing and
 * answers with it right away. Both setNextAnswer overloads write the same function-local static
 * slot, so the last call wins.
 */
#include "screens/folder_dialog.h"

#include <QFileDialog>
#include <QPointer>

namespace qf {

namespace {
FolderDialog::Answerer& nextAnswer() {
    static FolderDialog::Answerer answer;
    return answer;
}
} // namespace

void FolderDialog::choose(QWidget* parent, const QString& startFolder,
                          std::function<void(const Answer&)> answered) {
    // std::exchange empties the slot before the answer runs, so each queued answer serves exactly
    // one call.
    if (auto answer = std::exchange(nextAnswer(), nullptr)) {
        answered(answer(startFolder));
        return;
    }
    auto* dialog = new QFileDialog(parent, {}, startFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(
        dialog, &QDialog::finished, dialog,
        [dialog, parent = QPointer<QWidget>(parent), answered = std::move(answered)](int result) {
            // The parent is held through a QPointer: if it is gone when the dialog finishes,
            // answered is not called at all, not even with a cancel.
            if (!parent) {
                return;
            }
            if (result != QDialog::Accepted) {
                answered(Answer::cancelled());
                return;
            }
            const QStringList files = dialog->selectedFiles();
            // Accepting with nothing selected still counts as accepted, but with no folder.
            answered(files.isEmpty() ? Answer{true, std::nullopt} : Answer::chosen(files.first()));
        });
    dialog->open();
}

void FolderDialog::setNextAnswer(std::optional<Answer> answer) {
    nextAnswer() =
        answer ? Answerer([answer = *answer](const QString&) { return answer; }) : Answerer();
}

void FolderDialog::setNextAnswer(Answerer answerer) {
    nextAnswer() = std::move(answerer);
}

} // namespace qf
