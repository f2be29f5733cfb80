#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace qf {

// A question with a title, a message and buttons, all shown as plain text. Tests answer it in
// advance instead of a person.
struct AlertRequest {
    enum class Role { cancel, destructive };
    struct Button {
        QString title;
        Role role = Role::cancel;

        friend bool operator==(const Button&, const Button&) = default;
    };

    QString title;
    QString message;
    QList<Button> buttons; // in the order shown
};

class Alert {
public:
    // Decides a test's answer: the title of the button to press.
    using Answerer = std::function<QString(const AlertRequest& request)>;

    // Shows `request` modal to `parent`'s window and returns at once. `answered` gets the title
    // of the pressed button (closing the alert otherwise presses its cancel button) on the GUI
    // thread, unless `parent` is gone by then.
    static void ask(QWidget* parent, const AlertRequest& request,
                    std::function<void(const QString& button)> answered);

    // For tests: the next ask() shows nothing and answers at once with what `answer` gives.
    static void setNextAnswer(Answerer answer);
};

} // namespace qf
