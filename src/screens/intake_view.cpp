/*
 * Builds the project-details wizard screen: three text fields, a folder row fed by FolderDialog,
 * an owner combo box, a live preview of the plan and notes from an availability check. Data flows
 * one way. Edits are written straight into AppState's config, and AppState's change signals call
 * showConfig, showFolder and showOwners, which redraw the widgets from the state. The availability
 * check starts on first show and restarts when the name/region/e-mail key changes. Each run owns a
 * stop_source, and a newer run stops the previous one before its pause ends. Create opens a
 * confirmation alert that advances the wizard.
 */
#include "screens/intake_view.h"

#include "screens/alert.h"
#include "screens/folder_dialog.h"
#include "state/app_state.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/divider.h"
#include "ui/elided_label.h"
#include "ui/inline_message.h"
#include "ui/palette.h"
#include "ui/section_label.h"
#include "ui/shapes.h"
#include "ui/soft_field_style.h"
#include "ui/text_block.h"
#include "ui/typography.h"
#include "ui/wizard_footer.h"
#include "ui/wizard_scaffold.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

namespace qf {

namespace {

using namespace std::chrono_literals;

// The pause before asking about availability. Each differing edit stops the pending run and starts
// a new pause, so a quick burst of typing asks only once, about half a second after the last
// change.
constexpr auto kAvailabilityPause = 500ms;

// Helper that installs a vertical layout on widget, with the same margin on all four sides.
QVBoxLayout* column(QWidget* widget, int spacing, int margin = 0) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// The folder row's faint rounded panel.
class FolderRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The fill uses the palette's primary label colour at 3.5% opacity, so the tint follows light
    // and dark palettes.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(rect(), 10),
                         palette::withOpacity(palette::primaryLabel(palette()), 0.035));
    }
};

} // namespace

// --- LabeledField

LabeledField::LabeledField(const QString& label, const QString& symbol, const QString& placeholder,
                           QWidget* parent)
    : QWidget(parent)
    , field_(new QLineEdit)
    , errorRow_(new QWidget)
    , errorText_(new TextBlock) {
    field_->setPlaceholderText(placeholder);
    field_->setAccessibleName(label);
    SoftFieldStyle::apply(field_);

    errorText_->setTextFont(systemFont(12));
    errorText_->setColor(palette::danger());
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(5);
    errorLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.circle.fill"), 11,
                                          QFont::Normal, palette::danger()),
                           0, Qt::AlignVCenter);
    errorLayout->addWidget(errorText_, 1, Qt::AlignVCenter);
    // The error row starts hidden. Its hidden state is the only record of whether there is an
    // error, and error() reads it back.
    errorRow_->hide();

    auto* layout = column(this, 6);
    layout->addWidget(new SectionLabel(symbol, label, palette::accentDeep()));
    layout->addWidget(field_);
    layout->addWidget(errorRow_);
}

void LabeledField::setError(const std::optional<QString>& error) {
    // An empty optional clears the text and hides the row. An empty string still shows the row,
    // with only its icon.
    errorText_->setText(error.value_or(QString()));
    errorRow_->setVisible(error.has_value());
}

std::optional<QString> LabeledField::error() const {
    // isHidden rather than isVisible, so the answer does not depend on whether the field is on
    // screen yet.
    if (errorRow_->isHidden()) {
        return std::nullopt;
    }
    return errorText_->text();
}

// --- preview

PreviewRow::PreviewRow(const QString& symbol, const QString& label, QWidget* parent)
    : QWidget(parent)
    , label_(new TextBlock(label))
    , value_(new TextBlock) {
    label_->setTextFont(systemFont(11, QFont::DemiBold));
    label_->setTone(TextTone::secondary);
    value_->setTextFont(systemFont(13, QFont::Normal, FontDesign::monospaced));
    value_->setTextInteractionFlags(Qt::NoTextInteraction);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(label_);
    texts->addWidget(value_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new SymbolView(symbol, 13, QFont::Normal, palette::accentDeep(), 18), 0,
                   Qt::AlignTop);
    row->addLayout(texts, 1);
}

void PreviewRow::setValue(const QString& value, bool dimmed) {
    value_->setText(value);
    value_->setTone(dimmed ? TextTone::secondary : TextTone::primary);
    // dimmed_ only feeds isDimmed(); the tone set above is what shows it.
    dimmed_ = dimmed;
}

QString PreviewRow::label() const {
    return label_->text();
}

QString PreviewRow::value() const {
    return value_->text();
}

PreviewCard::PreviewCard(QWidget* parent)
    : QWidget(parent)
    , accounts_(
          new PreviewRow(QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("AWS accounts")))
    , emails_(new PreviewRow(QStringLiteral("envelope.fill"), QStringLiteral("Account emails")))
    , repository_(new PreviewRow(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                 QStringLiteral("Git repository"))) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 14);
    header->setSpacing(8);
    header->addWidget(
        new SymbolView(QStringLiteral("sparkles"), 12, QFont::Bold, palette::accentDeep()), 0,
        Qt::AlignVCenter);
    auto* title = new TextBlock(QStringLiteral("What Quill Fern will create"));
    title->setTextFont(systemFont(13, QFont::DemiBold));
    header->addWidget(title, 1, Qt::AlignVCenter);

    auto* layout = column(this, 0, 18);
    layout->addLayout(header);
    layout->addWidget(accounts_);
    // Each row after the first is preceded by 10 px, a half-pixel divider and another 10 px.
    for (PreviewRow* row : {emails_, repository_}) {
        layout->addSpacing(10);
        layout->addWidget(new Divider(0.5));
        layout->addSpacing(10);
        layout->addWidget(row);
    }
    // findChildren searches recursively, so this also recolours the symbols inside the rows. It
    // overrides the accentDeep colour they were created with, once here and again on each palette
    // change.
    tintSymbols();
}

void PreviewCard::tintSymbols() {
    const QColor tint = palette::accentOnCream(palette());
    for (SymbolView* symbol : findChildren<SymbolView*>()) {
        symbol->setColor(tint);
    }
}

void PreviewCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        tintSymbols();
    }
}

void PreviewCard::setPlan(const ProjectPlan& plan) {
    // The accounts read as "dev · prod" on one line. The e-mails take two lines, dev first.
    accounts_->setValue(plan.devAccountName + QStringLiteral(" · ") + plan.prodAccountName, false);
    emails_->setValue(plan.devEmail + QLatin1Char('\n') + plan.prodEmail, false);
    // With no repository the row shows a sign-in hint and dims it.
    repository_->setValue(
        plan.repo.value_or(QStringLiteral("Sign in to GitHub to see the repository")),
        !plan.repo.has_value());
}

void PreviewCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect(), 16),
                     palette::withOpacity(palette::creamSurface(palette()), 0.4));
    painter.setPen(QPen(palette::withOpacity(palette::accent(), 0.25), 1));
    // The 1 px border is stroked with a radius half a pixel smaller than the 16 px fill, on
    // strokeRect of the same bounds.
    painter.drawPath(continuousRoundedRect(strokeRect(rect()), 15.5));
}

AvailabilityNotes::AvailabilityNotes(QWidget* parent)
    : QWidget(parent) {
    // The layout is only created here; setResult finds it again through layout().
    column(this, 10);
}

void AvailabilityNotes::setResult(const AvailabilityResult& result) {
    // Every call deletes the previous notes and builds new ones, so notes_ reflects only the
    // latest result.
    qDeleteAll(notes_);
    notes_.clear();
    if (result.repoTaken == true) {
        notes_.append(new InlineMessage(QStringLiteral("That GitHub repository already exists. "
                                                       "Choose a different project name to avoid "
                                                       "a clash."),
                                        palette::warning(),
                                        QStringLiteral("exclamationmark.triangle.fill")));
    }
    if (!result.existingAccounts.isEmpty()) {
        notes_.append(new InlineMessage(
            QStringLiteral("These accounts already exist and will be reused during setup: ") +
                result.existingAccounts.join(QStringLiteral(", ")) + QStringLiteral("."),
            palette::warning(), QStringLiteral("info.circle.fill")));
    }
    // One note, both or none may be added. An empty result leaves the widget blank, though
    // setAvailability still shows it.
    for (InlineMessage* note : notes_) {
        layout()->addWidget(note);
    }
}

// --- IntakeView

IntakeView::IntakeView(AppState& app, QWidget* parent)
    : IntakeView(app, defaultSleep, parent) {}

IntakeView::IntakeView(AppState& app, SleepFunction pause, QWidget* parent)
    : QWidget(parent)
    , app_(app)
    , pause_(std::move(pause))
    , name_(new LabeledField(QStringLiteral("Project name"), QStringLiteral("textformat"),
                             QStringLiteral("e.g. Quill Fern")))
    , region_(new LabeledField(QStringLiteral("AWS region"), QStringLiteral("globe.americas"),
                               QStringLiteral("us-east-1")))
    , email_(new LabeledField(QStringLiteral("Owner email"), QStringLiteral("envelope"),
                              QStringLiteral("you@example.com")))
    , folderSymbol_(new SymbolView(QStringLiteral("folder.badge.questionmark"), 13, QFont::Normal,
                                   palette::secondaryLabel(palette())))
    , folderText_(new ElidedLabel)
    , choose_(new SecondaryButton(QStringLiteral("Choose…")))
    , ownerSection_(new QWidget)
    , owners_(new SoftComboBox)
    , preview_(new PreviewCard)
    , notes_(new AvailabilityNotes) {
    auto* content = new QWidget;
    buildForm(content);
    // Back goes to the previous wizard step. Create opens the confirmation, and showConfig decides
    // whether it is enabled.
    footer_ = new WizardFooter(
        QStringLiteral("Back"), [this] { app_.goBack(); }, QStringLiteral("Create"), false,
        [this] { confirm(); });
    auto* scaffold = new WizardScaffold(
        WizardStep::configure, QStringLiteral("Project details"),
        QStringLiteral("Tell us about your project. We'll turn this into named AWS accounts, "
                       "emails, and a repository — preview shown live below."),
        content, footer_);
    column(this, 0)->addWidget(scaffold);

    // Each field writes its own ProjectConfig member; see bindField for why only user edits are
    // caught.
    bindField(name_, &ProjectConfig::projectName);
    bindField(region_, &ProjectConfig::region);
    bindField(email_, &ProjectConfig::ownerEmail);
    connect(choose_, &QAbstractButton::clicked, this, &IntakeView::chooseFolder);
    // activated fires only on a user choice, so the rebuilds in showOwners never write the owner
    // back into the state.
    connect(owners_, &QComboBox::activated, this,
            [this](int index) { app_.setSelectedOwner(owners_->itemText(index)); });

    connect(&app_, &AppState::configChanged, this, [this] {
        showConfig();
        // Restarts only after the first show, and only when name, region or e-mail differ from the
        // key the current check was started for. Other config changes just redraw.
        if (started_ && availabilityKey() != key_) {
            refreshAvailability();
        }
    });
    connect(&app_, &AppState::destinationURLChanged, this, [this] {
        // The folder is part of the Create button's condition, so showConfig runs as well.
        showFolder();
        showConfig();
    });
    // The plan's repository follows the owner; the check does not restart for it.
    for (const auto signal : {&AppState::selectedOwnerChanged, &AppState::availableOwnersChanged,
                              &AppState::githubLoginChanged}) {
        // The same redraw for all three signals: the owner list and selection, then the preview
        // whose repository depends on them.
        connect(&app_, signal, this, [this] {
            showOwners();
            showConfig();
        });
    }
    // Fills every widget from the current state before any change signal has arrived.
    showFolder();
    showOwners();
    showConfig();
}

IntakeView::~IntakeView() {
    // Ends a pause still running, so the task's thread is joined at once.
    if (run_) {
        run_->request_stop();
    }
}

void IntakeView::buildForm(QWidget* content) {
    auto* folderSection = new QWidget;
    auto* folderLayout = column(folderSection, 6);
    folderLayout->addWidget(new SectionLabel(
        QStringLiteral("folder.fill"), QStringLiteral("Project location"), palette::accentDeep()));
    auto* row = new FolderRow;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 12, 12, 12);
    rowLayout->setSpacing(12);
    folderText_->setFont(systemFont(13));
    rowLayout->addWidget(folderSymbol_, 0, Qt::AlignVCenter);
    rowLayout->addWidget(folderText_, 1, Qt::AlignVCenter);
    rowLayout->addWidget(choose_, 0, Qt::AlignVCenter);
    folderLayout->addWidget(row);

    auto* ownerLayout = column(ownerSection_, 6);
    ownerLayout->addWidget(new SectionLabel(QStringLiteral("person.2.fill"),
                                            QStringLiteral("Repository owner"),
                                            palette::accentDeep()));
    owners_->setAccessibleName(QStringLiteral("Repository owner"));
    ownerLayout->addWidget(owners_, 0, Qt::AlignLeft);

    auto* form = new QWidget;
    auto* formLayout = column(form, 16);
    formLayout->addWidget(name_);
    formLayout->addWidget(region_);
    formLayout->addWidget(email_);
    formLayout->addWidget(folderSection);
    formLayout->addWidget(ownerSection_);

    auto* layout = column(content, 18);
    layout->addWidget(new Card(20, form));
    layout->addWidget(preview_);
    layout->addWidget(notes_);
    // The notes stay hidden until a check result arrives through setAvailability.
    notes_->hide();
}

void IntakeView::bindField(LabeledField* field, QString ProjectConfig::*member) {
    // textEdited fires only for user edits, not for setText, so showConfig writing the field does
    // not loop back into setConfig. Each edit copies the whole config, changes one member and
    // stores the copy.
    connect(field->field(), &QLineEdit::textEdited, this, [this, member](const QString& text) {
        ProjectConfig config = app_.config();
        config.*member = text;
        app_.setConfig(config);
    });
}

QComboBox* IntakeView::ownerPicker() const {
    // Null exactly when showOwners hid the section because AppState lists no owners.
    return ownerSection_->isHidden() ? nullptr : owners_;
}

void IntakeView::showConfig() {
    const ProjectConfig& config = app_.config();
    for (const auto& [field, text] :
         {std::pair{name_, config.projectName}, std::pair{region_, config.region},
          std::pair{email_, config.ownerEmail}}) {
        // Text is set only when it differs. The field being typed in already matches the config,
        // so its cursor is not reset.
        if (field->field()->text() != text) {
            field->field()->setText(text);
        }
    }
    // The name is validated in normalized form, but the e-mail validator receives the raw name.
    const QString normalizedName = normalizedProjectName(config.projectName);
    const auto nameMessage = validateProjectName(normalizedName);
    const auto regionMessage = validateRegion(config.region);
    const auto emailMessage = validateOwnerEmail(config.ownerEmail, config.projectName);
    name_->setError(nameMessage);
    region_->setError(regionMessage);
    email_->setError(emailMessage);

    // The preview appears only once the normalized name is non-empty.
    preview_->setVisible(!normalizedName.isEmpty());
    preview_->setPlan(app_.plan());
    // Create needs all three validators to return no message and a destination folder to be set.
    footer_->setPrimaryEnabled(!nameMessage && !regionMessage && !emailMessage &&
                               app_.destinationURL().has_value());
}

void IntakeView::showFolder() {
    const auto& folder = app_.destinationURL();
    const QPalette& p = palette();
    // Without a folder: a question-mark symbol, a placeholder text and secondary colours. With
    // one: a filled folder in accentDeep and the path in the primary colour.
    folderSymbol_->setSymbol(folder ? QStringLiteral("folder.fill")
                                    : QStringLiteral("folder.badge.questionmark"));
    folderSymbol_->setColor(folder ? palette::accentDeep() : palette::secondaryLabel(p));
    folderText_->setFullText(folder.value_or(QStringLiteral("No folder chosen yet")));
    folderText_->setColor(folder ? palette::primaryLabel(p) : palette::secondaryLabel(p));
}

void IntakeView::showOwners() {
    const QStringList& owners = app_.availableOwners();
    ownerSection_->setVisible(!owners.isEmpty());
    // Blocks the combo box's signals while it is rebuilt and reselected, so no index-change signal
    // escapes.
    const QSignalBlocker quiet(owners_);
    QStringList shown;
    for (int i = 0; i < owners_->count(); ++i) {
        shown.append(owners_->itemText(i));
    }
    // The items are compared in order, and the list is rebuilt only when they differ.
    if (shown != owners) {
        owners_->clear();
        owners_->addItems(owners);
    }
    // The selection reads the selected owner, else the first owner; with neither, none.
    const QString selected = app_.selectedOwner().value_or(owners.value(0));
    // indexOf gives -1 when the owner to select is not in the list, which leaves no item selected.
    owners_->setCurrentIndex(owners.indexOf(selected));
}

void IntakeView::chooseFolder() {
    // Opens where the last choice was, while that folder is still there; else at home.
    const std::optional<QString>& chosen = app_.destinationURL();
    const QString start = chosen && QFileInfo(*chosen).isDir() ? *chosen : QDir::homePath();
    // The dialog is modal to this view's window, and the callback runs only while this view
    // exists. A cancel keeps the last destination. Accepting with no selection passes an empty
    // folder, which clears it.
    FolderDialog::choose(this, start, [this](const FolderDialog::Answer& answer) {
        if (answer.accepted) {
            app_.setDestinationURL(answer.folder);
        }
    });
}

void IntakeView::confirm() {
    // isConfirming() reports true from here until the alert answers.
    showConfirm_ = true;
    const AlertRequest request{QStringLiteral("Create real AWS infrastructure?"),
                               app_.confirmationMessage(),
                               {{QStringLiteral("Cancel"), AlertRequest::Role::cancel},
                                {QStringLiteral("Create"), AlertRequest::Role::destructive}}};
    Alert::ask(this, request, [this](const QString& button) {
        showConfirm_ = false;
        // Only the "Create" button advances. Cancel, or any other answer, leaves the wizard on
        // this screen.
        if (button == QStringLiteral("Create")) {
            app_.advance();
        }
    });
}

void IntakeView::setAvailability(const std::optional<AvailabilityResult>& result) {
    // An empty result hides the notes without deleting them. A result replaces them and shows the
    // widget even when it holds no notes.
    availability_ = result;
    if (result) {
        notes_->setResult(*result);
    }
    notes_->setVisible(result.has_value());
}

void IntakeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show starts a check. Config changes before it do not start one, because the
    // configChanged handler tests started_.
    if (!started_) {
        started_ = true;
        refreshAvailability();
    }
}

QString IntakeView::availabilityKey() const {
    const ProjectConfig& config = app_.config();
    return config.projectName + QLatin1Char('|') + config.region + QLatin1Char('|') +
           config.ownerEmail;
}

void IntakeView::refreshAvailability() {
    // key_ is updated before validation, so invalid entries also become the current key. Only an
    // edit giving a different key restarts.
    key_ = availabilityKey();
    if (run_) {
        // Stops the previous run's pause early. Its delivery then sees stop_requested and asks
        // nothing.
        run_->request_stop();
    }
    run_ = std::make_shared<std::stop_source>();
    // Old notes disappear at once, even when the new entries are invalid and no check follows.
    setAvailability(std::nullopt);
    const ProjectConfig& config = app_.config();
    const bool valid = !validateProjectName(normalizedProjectName(config.projectName)) &&
                       !validateOwnerEmail(config.ownerEmail, config.projectName) &&
                       !validateRegion(config.region);
    if (!valid) {
        return;
    }
    // The worker only pauses. It waits on this run's own stop token rather than the token the task
    // is given, so a newer run or the destructor can cut the pause short.
    tasks_.start([pause = pause_,
                  stop = run_->get_token()](std::stop_token) { pause(kAvailabilityPause, stop); },
                 [this, run = run_](const Outcome<>&) {
                     // A run that was replaced, or stopped by the destructor, does not ask for
                     // availability.
                     if (run->stop_requested()) {
                         return;
                     }
                     // Once asked, the answer is kept even if the entries change meanwhile; a newer
                     // run replaces it with its own.
                     app_.checkAvailability(this, [this](const AvailabilityResult& result) {
                         setAvailability(result);
                     });
                 });
}

} // namespace qf
