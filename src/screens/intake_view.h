#pragma once

#include "model/project_model.h"
#include "model/sleep.h"
#include "state/background_tasks.h"
#include "state/live_availability_checker.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>

class QComboBox;
class QLineEdit;

namespace qf {

class AppState;
class ElidedLabel;
class InlineMessage;
class SecondaryButton;
class SymbolView;
class TextBlock;
class WizardFooter;
class WizardScaffold;

// A form field under its small heading, with the validator's message below it while there is
// one.
class LabeledField : public QWidget {
    Q_OBJECT
public:
    LabeledField(const QString& label, const QString& symbol, const QString& placeholder,
                 QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    void setError(const std::optional<QString>& error);
    // The message shown, or nothing.
    std::optional<QString> error() const;

private:
    QLineEdit* field_;
    QWidget* errorRow_;
    TextBlock* errorText_;
};

// One line of the preview: a symbol, a small label and the value, which wraps and is never cut.
class PreviewRow : public QWidget {
    Q_OBJECT
public:
    PreviewRow(const QString& symbol, const QString& label, QWidget* parent = nullptr);

    void setValue(const QString& value, bool dimmed);
    QString label() const;
    QString value() const;
    bool isDimmed() const { return dimmed_; }

private:
    TextBlock* label_;
    TextBlock* value_;
    bool dimmed_ = false;
};

// What the typed entries will create: the two account names, their e-mail addresses and the
// repository, on a cream panel.
class PreviewCard : public QWidget {
    Q_OBJECT
public:
    explicit PreviewCard(QWidget* parent = nullptr);

    void setPlan(const ProjectPlan& plan);
    PreviewRow* accountsRow() const { return accounts_; }
    PreviewRow* emailsRow() const { return emails_; }
    PreviewRow* repositoryRow() const { return repository_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The symbols stand on the cream surface: they take its accent, which follows the palette.
    void tintSymbols();

    PreviewRow* accounts_;
    PreviewRow* emails_;
    PreviewRow* repository_;
};

// The notes of an availability check: the repository exists already; which accounts exist.
class AvailabilityNotes : public QWidget {
    Q_OBJECT
public:
    explicit AvailabilityNotes(QWidget* parent = nullptr);

    void setResult(const AvailabilityResult& result);
    // The notes shown, top to bottom.
    const QList<InlineMessage*>& notes() const { return notes_; }

private:
    QList<InlineMessage*> notes_;
};

// The "Configure" screen: project name, region and owner e-mail written straight into the
// application state, the folder and the repository owner, a live preview of the plan and,
// half a second after the entries become valid, what already exists of it. "Create" asks for
// confirmation and moves the wizard on.
class IntakeView : public QWidget {
    Q_OBJECT
public:
    explicit IntakeView(AppState& app, QWidget* parent = nullptr);
    // `pause` waits out the half second before a check (tests shorten it).
    IntakeView(AppState& app, SleepFunction pause, QWidget* parent = nullptr);
    ~IntakeView() override;

    LabeledField* nameField() const { return name_; }
    LabeledField* regionField() const { return region_; }
    LabeledField* emailField() const { return email_; }
    SymbolView* folderSymbol() const { return folderSymbol_; }
    ElidedLabel* folderText() const { return folderText_; }
    SecondaryButton* chooseButton() const { return choose_; }
    // Null while GitHub offers no owners.
    QComboBox* ownerPicker() const;
    PreviewCard* previewCard() const { return preview_; }
    AvailabilityNotes* availabilityNotes() const { return notes_; }
    WizardFooter* footer() const { return footer_; }
    const std::optional<AvailabilityResult>& availability() const { return availability_; }
    bool isConfirming() const { return showConfirm_; }

    // Asks for the folder the project folder is created in; cancelling keeps the last choice.
    void chooseFolder();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm(QWidget* content);
    void bindField(LabeledField* field, QString ProjectConfig::*member);
    void showConfig();
    void showFolder();
    void showOwners();
    void setAvailability(const std::optional<AvailabilityResult>& result);
    void confirm();
    // The availability task, restarted whenever the key (name|region|e-mail as typed) changes.
    QString availabilityKey() const;
    void refreshAvailability();

    AppState& app_;
    SleepFunction pause_;
    std::optional<AvailabilityResult> availability_;
    bool showConfirm_ = false;
    bool started_ = false;
    QString key_;
    std::shared_ptr<std::stop_source> run_;

    LabeledField* name_;
    LabeledField* region_;
    LabeledField* email_;
    SymbolView* folderSymbol_;
    ElidedLabel* folderText_;
    SecondaryButton* choose_;
    QWidget* ownerSection_;
    QComboBox* owners_;
    PreviewCard* preview_;
    AvailabilityNotes* notes_;
    WizardFooter* footer_;

    // Last: its threads are joined before anything their deliveries touch goes.
    BackgroundTasks tasks_{this};
};

} // namespace qf
