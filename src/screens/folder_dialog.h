#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace qf {

// The folder picker: a dialog for one existing directory whose accept button reads "Choose".
// Tests answer it in advance instead of a person.
class FolderDialog {
public:
    // How the user closed the dialog: cancelled, or accepted with the folder it gave (possibly
    // none).
    struct Answer {
        bool accepted = false;
        std::optional<QString> folder;

        static Answer cancelled() { return {}; }
        static Answer chosen(const QString& folder) { return {true, folder}; }
    };

    // Decides a test's answer from the folder the dialog would have opened at.
    using Answerer = std::function<Answer(const QString& startFolder)>;

    // Shows the dialog at `startFolder`, modal to `parent`'s window, and returns at once.
    // `answered` runs on the GUI thread once the dialog closes, unless `parent` is gone by then.
    static void choose(QWidget* parent, const QString& startFolder,
                       std::function<void(const Answer&)> answered);

    // For tests: the next choose() shows nothing and answers at once, with `answer` or with what
    // `answerer` gives; nothing clears an unused answer.
    static void setNextAnswer(std::optional<Answer> answer);
    static void setNextAnswer(Answerer answerer);
};

} // namespace qf
