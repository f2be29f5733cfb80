// Text from outside (names and paths the user chose, what a server or the update feed said)
// reaches the user as the very characters it holds: markup in it is neither rendered nor made
// into links, in every dialog and label that can show it.

#include "app/update_dialogs.h"
#include "screens/alert.h"
#include "ui/elided_label.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace qf;

namespace {

const QString kMarkup = QStringLiteral(R"(<a href="file:///etc/passwd">x</a><b>)");

// What a reader sees of `text` shown in the given format: rich text loses its tags.
QString seen(const QString& text, Qt::TextFormat format) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Every text `root` and its children show: labels, text views and tool tips.
QStringList seenTexts(const QWidget* root) {
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>()) {
        widgets.append(child);
    }
    QStringList texts;
    for (const QWidget* widget : widgets) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            texts.append(seen(label->text(), label->textFormat()));
        } else if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) {
            texts.append(edit->toPlainText());
        }
        if (!widget->toolTip().isEmpty()) {
            texts.append(seen(widget->toolTip(), Qt::AutoText)); // as a tool tip shows it
        }
    }
    return texts;
}

// Shows `text` where the program would; gives the window that shows it (owned by the caller).
using Surface = std::function<std::unique_ptr<QWidget>(const QString& text)>;

std::unique_ptr<QWidget> newestMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            box->setAttribute(Qt::WA_DeleteOnClose, false);
            return std::unique_ptr<QWidget>(box);
        }
    }
    return nullptr;
}

struct SurfaceCase {
    const char* name;
    Surface show;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << c.name;
}

class OutsideText : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(OutsideText, IsShownVerbatim) {
    std::unique_ptr<QWidget> window = GetParam().show(kMarkup);
    ASSERT_NE(window, nullptr);
    const QStringList texts = seenTexts(window.get());
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) {
        return text.contains(kMarkup);
    })) << texts.join(QStringLiteral(" | ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, OutsideText,
    ::testing::Values(
        // The last question before infrastructure is created quotes the project's name and
        // folder.
        SurfaceCase{"confirmation_alert",
                    [](const QString& text) -> std::unique_ptr<QWidget> {
                        auto parent = std::make_unique<QWidget>();
                        parent->show();
                        Alert::ask(parent.get(),
                                   {QStringLiteral("Create real AWS infrastructure?"),
                                    QStringLiteral("The project folder /home/me/") + text +
                                        QStringLiteral(" will be created."),
                                    {{QStringLiteral("Cancel"), AlertRequest::Role::cancel}}},
                                   [](const QString&) {});
                        if (auto* box = parent->findChild<QMessageBox*>()) {
                            box->setAttribute(Qt::WA_DeleteOnClose, false);
                        }
                        return parent;
                    }},
        SurfaceCase{"update_offer_version",
                    [](const QString& text) {
                        DialogUpdatePresenter().offer(
                            {text,
                             QStringLiteral("Quill Fern"),
                             QUrl(QStringLiteral("https://quillfern.dev/download")),
                             {}},
                            QStringLiteral("0.1.0"));
                        return newestMessageBox();
                    }},
        SurfaceCase{"update_offer_notes",
                    [](const QString& text) {
                        DialogUpdatePresenter().offer(
                            {QStringLiteral("0.2.0"), QStringLiteral("Quill Fern"),
                             QUrl(QStringLiteral("https://quillfern.dev/download")), text},
                            QStringLiteral("0.1.0"));
                        return newestMessageBox();
                    }},
        SurfaceCase{"update_check_failure",
                    [](const QString& text) {
                        DialogUpdatePresenter().failed(text);
                        return newestMessageBox();
                    }},
        // A shortened path shows its whole value as a tool tip.
        SurfaceCase{"shortened_label_tool_tip",
                    [](const QString& text) -> std::unique_ptr<QWidget> {
                        auto label = std::make_unique<ElidedLabel>(
                            QStringLiteral("/home/me/Projects/") + text +
                            QStringLiteral("/a-folder-name-long-enough-to-be-shortened"));
                        label->resize(60, 20);
                        label->show();
                        return label;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
