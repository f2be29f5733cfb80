// Renders every shared component in each of its states, the welcome screen and the wizard frame
// for each stage, in a light and a dark palette, to PNG files for people to look at.
//
//   quillfern_screenshots [output-folder]     (default: ./screenshots)
//
// Run it under xvfb-run -a, or with QT_QPA_PLATFORM=offscreen. It fails when an image comes out
// blank.

#include "aws/auth_error.h"
#include "screen_fakes.h"
#include "screens/account_parts.h"
#include "screens/accounts_view.h"
#include "screens/aws_create_checklist_view.h"
#include "screens/connect_aws_view.h"
#include "screens/connect_github_view.h"
#include "screens/done_view.h"
#include "screens/github_create_checklist_view.h"
#include "screens/intake_view.h"
#include "screens/provisioning_progress_view.h"
#include "screens/welcome_view.h"
#include "secrets/in_memory_secret_store.h"
#include "state/app_state.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/connection_header.h"
#include "ui/desktop_palettes.h"
#include "ui/device_code_panel.h"
#include "ui/info_disclosure.h"
#include "ui/inline_message.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/section_label.h"
#include "ui/soft_field_style.h"
#include "ui/step_rail.h"
#include "ui/text_block.h"
#include "ui/transition_box.h"
#include "ui/typography.h"
#include "ui/wizard_background.h"
#include "ui/wizard_footer.h"
#include "ui/wizard_scaffold.h"

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

using namespace qf;

namespace {

int failures = 0;

// An image is blank when it has (almost) a single colour.
bool isBlank(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 16) {
                return false;
            }
        }
    }
    return true;
}

void settle() {
    for (int i = 0; i < 30; ++i) {
        QApplication::processEvents();
    }
}

void save(QWidget* window, const QString& path) {
    settle();
    const QImage image = window->grab().toImage();
    if (isBlank(image) || !image.save(path)) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(path));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

TextBlock* caption(const QString& text) {
    auto* block = new TextBlock(text);
    block->setTextFont(systemFont(11, QFont::DemiBold));
    block->setTone(TextTone::tertiary);
    block->setMinimumWidth(block->sizeHint().width());
    return block;
}

// A window on the wizard backdrop holding `content`, shown and ready to grab.
std::unique_ptr<WizardBackground> frameWindow(QWidget* content, QSize size, int margin = 0) {
    auto window = std::make_unique<WizardBackground>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(content);
    window->resize(size);
    window->show();
    window->activateWindow();
    settle();
    return window;
}

// Presses `key` on the window the way the keyboard does, once it is the active window.
void pressKey(QWidget* window, Qt::Key key, int times = 1) {
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) {
        std::fprintf(stderr, "window never active\n");
        ++failures;
    }
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(window->windowHandle(), key);
        settle();
    }
}

// A sheet of labelled examples in columns.
struct Sheet {
    QWidget* root = new QWidget;
    QGridLayout* grid = new QGridLayout(root);
    int row = 0;
    Sheet() {
        grid->setHorizontalSpacing(28);
        grid->setVerticalSpacing(10);
    }
    void add(const QString& label, QWidget* widget, Qt::Alignment alignment = Qt::AlignLeft) {
        grid->addWidget(caption(label), row, 0, Qt::AlignRight | Qt::AlignVCenter);
        // Full-width rows take no alignment, so their height follows their width.
        grid->addWidget(widget, row, 1, alignment ? alignment | Qt::AlignVCenter : Qt::Alignment());
        ++row;
    }
    void finish() { grid->setRowStretch(row, 1); }
};

void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

void renderButtons(const QString& dir) {
    Sheet sheet;
    sheet.add(QStringLiteral("primary"), new PrimaryButton(QStringLiteral("Continue")));
    auto* pressed = new PrimaryButton(QStringLiteral("Continue"));
    sheet.add(QStringLiteral("primary, pressed"), pressed);
    auto* focused = new PrimaryButton(QStringLiteral("Continue"));
    sheet.add(QStringLiteral("primary, keyboard focus"), focused);
    auto* disabled = new PrimaryButton(QStringLiteral("Continue"));
    disabled->setEnabled(false);
    sheet.add(QStringLiteral("primary, disabled"), disabled);
    sheet.add(QStringLiteral("secondary"), new SecondaryButton(QStringLiteral("Back")));
    auto* secondaryPressed = new SecondaryButton(QStringLiteral("Back"));
    sheet.add(QStringLiteral("secondary, pressed"), secondaryPressed);
    auto* secondaryDisabled = new SecondaryButton(QStringLiteral("Back"));
    secondaryDisabled->setEnabled(false);
    sheet.add(QStringLiteral("secondary, disabled"), secondaryDisabled);
    auto* withSymbol = new SecondaryButton(QStringLiteral("Reveal in Finder"));
    withSymbol->setSymbol(QStringLiteral("folder"));
    sheet.add(QStringLiteral("secondary, symbol"), withSymbol);
    auto* choice =
        new ChoiceButton(QStringLiteral("person.crop.circle"), QStringLiteral("default"));
    choice->setMinimumWidth(380);
    sheet.add(QStringLiteral("choice"), choice);
    auto* choiceHover =
        new ChoiceButton(QStringLiteral("key"), QStringLiteral("Use another method…"));
    sheet.add(QStringLiteral("choice, hover"), choiceHover, Qt::Alignment());
    auto* choicePressed =
        new ChoiceButton(QStringLiteral("person.badge.key.fill"), QStringLiteral("Access keys"));
    sheet.add(QStringLiteral("choice, pressed"), choicePressed, Qt::Alignment());
    sheet.finish();

    auto window = frameWindow(sheet.root, {620, 560}, 36);
    QTest::mousePress(pressed, Qt::LeftButton);
    QTest::mousePress(secondaryPressed, Qt::LeftButton);
    QTest::mousePress(choicePressed, Qt::LeftButton);
    hover(choiceHover);
    focused->setFocus(Qt::TabFocusReason);
    save(window.get(), dir + QStringLiteral("/buttons.png"));
    QTest::mouseRelease(pressed, Qt::LeftButton);
    QTest::mouseRelease(secondaryPressed, Qt::LeftButton);
    QTest::mouseRelease(choicePressed, Qt::LeftButton);
}

void renderFields(const QString& dir) {
    Sheet sheet;
    const auto field = [](const QString& placeholder, const QString& text, bool masked) {
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        edit->setText(text);
        if (masked) {
            edit->setEchoMode(QLineEdit::Password);
        }
        SoftFieldStyle::apply(edit);
        edit->setMinimumWidth(360);
        return edit;
    };
    sheet.add(QStringLiteral("field, placeholder"),
              field(QStringLiteral("e.g. Quill Fern"), {}, false));
    sheet.add(QStringLiteral("field, text"), field({}, QStringLiteral("my-project"), false));
    sheet.add(QStringLiteral("secure field"),
              field(QStringLiteral("Secret access key"), QStringLiteral("secret"), true));
    auto* focused = field(QStringLiteral("you@example.com"), QStringLiteral("ada@"), false);
    sheet.add(QStringLiteral("field, focused"), focused);
    auto* disabled = field(QStringLiteral("Region"), QStringLiteral("us-east-1"), false);
    disabled->setEnabled(false);
    sheet.add(QStringLiteral("field, disabled"), disabled);
    sheet.add(QStringLiteral("section label"),
              new SectionLabel(QStringLiteral("key.fill"), QStringLiteral("Access keys"),
                               palette::accentDeep()));
    sheet.add(QStringLiteral("section label"),
              new SectionLabel(QStringLiteral("globe.americas"), QStringLiteral("AWS region"),
                               palette::accentDeep()));
    auto* closed = new InfoDisclosure(QStringLiteral("What is an access key?"),
                                      QStringLiteral("Never shown."));
    sheet.add(QStringLiteral("disclosure, closed"), closed, Qt::Alignment());
    auto* open = new InfoDisclosure(
        QStringLiteral("Why do we need the management account?"),
        QStringLiteral("Quill Fern creates two new member accounts in your AWS Organization, which "
                       "only the management account may do. The keys are kept in your system "
                       "keychain and are never sent anywhere but to AWS. A long explanation wraps "
                       "onto further lines instead of being cut off."));
    open->setMinimumWidth(420);
    sheet.add(QStringLiteral("disclosure, open"), open, Qt::Alignment());
    sheet.finish();
    auto window = frameWindow(sheet.root, {640, 600}, 36);
    open->setExpanded(true);
    focused->setFocus(Qt::TabFocusReason);
    save(window.get(), dir + QStringLiteral("/fields.png"));
}

// The pick-one list beside a text field, quiet, with the keyboard focus, disabled, and open.
void renderPicker(const QString& dir) {
    Sheet sheet;
    const auto picker = [] {
        auto* box = new SoftComboBox;
        box->addItems({QStringLiteral("octo-ada"), QStringLiteral("acme"),
                       QStringLiteral("northwind-traders")});
        return box;
    };
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("you@example.com"));
    SoftFieldStyle::apply(field);
    field->setMinimumWidth(360);
    sheet.add(QStringLiteral("field"), field);
    auto* quiet = picker();
    sheet.add(QStringLiteral("picker"), quiet);
    auto* focused = picker();
    focused->setCurrentIndex(2);
    sheet.add(QStringLiteral("picker, focused"), focused);
    auto* disabled = picker();
    disabled->setEnabled(false);
    sheet.add(QStringLiteral("picker, disabled"), disabled);
    sheet.finish();
    auto window = frameWindow(sheet.root, {640, 320}, 36);
    focused->setFocus(Qt::TabFocusReason);
    save(window.get(), dir + QStringLiteral("/picker.png"));

    // The open list is a window of its own.
    quiet->showPopup();
    settle();
    save(quiet->view()->window(), dir + QStringLiteral("/picker-open.png"));
    quiet->hidePopup();
}

// Every kind of control with the focus ring that Tab gives it. A window has one focus, so each
// control is pictured alone in its window and the pictures are put side by side on one sheet.
void renderFocusRings(const QString& dir) {
    const std::vector<std::pair<QString, std::function<QWidget*()>>> samples{
        {QStringLiteral("primary"), [] { return new PrimaryButton(QStringLiteral("Continue")); }},
        {QStringLiteral("secondary"), [] { return new SecondaryButton(QStringLiteral("Back")); }},
        {QStringLiteral("choice"),
         [] {
             auto* choice =
                 new ChoiceButton(QStringLiteral("person.crop.circle"), QStringLiteral("default"));
             choice->setMinimumWidth(380);
             return choice;
         }},
        {QStringLiteral("disclosure"),
         [] {
             return new InfoDisclosure(QStringLiteral("Why do you need this?"),
                                       QStringLiteral("Never shown."));
         }},
        {QStringLiteral("link"),
         [] { return new LinkButton(QStringLiteral("Back to saved profiles")); }},
        {QStringLiteral("field"),
         [] {
             auto* field = new QLineEdit;
             field->setPlaceholderText(QStringLiteral("Access Key ID"));
             SoftFieldStyle::apply(field);
             field->setMinimumWidth(380);
             return field;
         }},
        {QStringLiteral("picker"),
         [] {
             auto* box = new SoftComboBox;
             box->addItems({QStringLiteral("octo-ada"), QStringLiteral("quill-labs")});
             return box;
         }},
    };
    Sheet sheet;
    for (const auto& [label, make] : samples) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        QWidget* control = make();
        row->addWidget(control, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addStretch(1);
        auto window = frameWindow(holder, {460, 84}, 18);
        pressKey(window.get(), Qt::Key_Tab);
        auto* picture = new QLabel;
        picture->setPixmap(
            window->grab(QRect(control->mapTo(window.get(), QPoint(0, 0)), control->size())
                             .adjusted(-4, -4, 4, 4)));
        sheet.add(label + QStringLiteral(", keyboard focus"), picture);
    }
    sheet.finish();
    auto window = frameWindow(sheet.root, {700, 760}, 36);
    save(window.get(), dir + QStringLiteral("/focus-rings.png"));
}

void renderConnection(const QString& dir) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(18);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(
        20, new ConnectionHeader(QStringLiteral("cloud.fill"), QStringLiteral("AWS"),
                                 QStringLiteral("Creates your dev and prod accounts"), false)));
    layout->addWidget(
        new Card(20, new ConnectionHeader(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                          QStringLiteral("GitHub"),
                                          QStringLiteral("Hosts your code and deploys it"), true)));
    layout->addWidget(
        new Card(20, new ConnectionHeader(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                          QStringLiteral("GitHub"),
                                          QStringLiteral("Hosts your code and deploys it"), true,
                                          QStringLiteral("Signed in as @octo-ada"))));
    layout->addWidget(new DeviceCodePanel(
        QStringLiteral("WDJB-MJHT"), QStringLiteral("https://github.com/login/device"), [] {}));
    layout->addWidget(new InlineMessage(
        QStringLiteral("These credentials don’t belong to an Organization management account."),
        palette::danger(), QStringLiteral("exclamationmark.triangle.fill")));
    layout->addWidget(new InlineMessage(
        QStringLiteral("The accounts my-app-dev and my-app-prod already exist in your "
                       "Organization. Quill Fern will reuse them rather than create new ones, so "
                       "check that they are the ones you mean before you go on; a long note wraps "
                       "under itself while its symbol stays at the first line."),
        palette::warning(), QStringLiteral("info.circle.fill")));
    layout->addStretch(1);
    auto window = frameWindow(column, {600, 800}, 36);
    save(window.get(), dir + QStringLiteral("/connection.png"));
}

// The cream surfaces side by side: the welcome disc, the rail's brand tile, the device code's
// field and the intake preview (its repository row dimmed), low on the backdrop where its cream
// wash is strongest.
void renderCreamSurfaces(const QString& dir) {
    auto* brand = new QHBoxLayout;
    brand->setSpacing(24);
    brand->addWidget(new BrandMark, 0, Qt::AlignVCenter);
    brand->addWidget(new BrandTile, 0, Qt::AlignVCenter);
    brand->addStretch(1);
    auto* preview = new PreviewCard;
    preview->setPlan({QStringLiteral("acme-shop-dev"), QStringLiteral("acme-shop-prod"),
                      QStringLiteral("ada+acme-shop-dev@example.com"),
                      QStringLiteral("ada+acme-shop-prod@example.com"), std::nullopt});
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(18);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(brand);
    layout->addWidget(new Card(
        20, new DeviceCodePanel(QStringLiteral("WDJB-MJHT"),
                                QStringLiteral("https://github.com/login/device"), [] {})));
    layout->addStretch(1);
    layout->addWidget(preview);
    auto window = frameWindow(column, {600, 760}, 36);
    save(window.get(), dir + QStringLiteral("/cream-surfaces.png"));
}

void renderWelcome(const QString& dir) {
    // The entrance's first frame, then its end.
    Motion::setEnabled(true);
    {
        auto window = frameWindow(new WelcomeView([] {}), {960, 640});
        save(window.get(), dir + QStringLiteral("/welcome-entrance.png"));
    }
    Motion::setEnabled(false);
    auto window = frameWindow(new WelcomeView([] {}), {960, 640});
    save(window.get(), dir + QStringLiteral("/welcome.png"));
    window->resize(820, 580);
    save(window.get(), dir + QStringLiteral("/welcome-minimum.png"));
    // The first Tab after the window opens shows the focus on "Get Started".
    pressKey(window.get(), Qt::Key_Tab);
    save(window.get(), dir + QStringLiteral("/welcome-keyboard.png"));
}

QWidget* sampleContent(WizardStep step) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    switch (step) {
    case WizardStep::connect: {
        auto* aws = new QWidget;
        auto* awsLayout = new QVBoxLayout(aws);
        awsLayout->setContentsMargins(0, 0, 0, 0);
        awsLayout->setSpacing(14);
        awsLayout->addWidget(
            new ConnectionHeader(QStringLiteral("cloud.fill"), QStringLiteral("AWS"),
                                 QStringLiteral("Creates your dev and prod accounts"), false));
        awsLayout->addWidget(
            new ChoiceButton(QStringLiteral("person.crop.circle"), QStringLiteral("default")));
        awsLayout->addWidget(
            new ChoiceButton(QStringLiteral("key"), QStringLiteral("Use another method…")));
        layout->addWidget(new Card(20, aws));
        auto* github = new QWidget;
        auto* githubLayout = new QVBoxLayout(github);
        githubLayout->setContentsMargins(0, 0, 0, 0);
        githubLayout->setSpacing(14);
        githubLayout->addWidget(new ConnectionHeader(
            QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("GitHub"),
            QStringLiteral("Hosts your code"), false));
        githubLayout->addWidget(new DeviceCodePanel(QStringLiteral("WDJB-MJHT"), {}, [] {}));
        layout->addWidget(new Card(20, github));
        break;
    }
    case WizardStep::configure: {
        auto* form = new QWidget;
        auto* formLayout = new QVBoxLayout(form);
        formLayout->setContentsMargins(0, 0, 0, 0);
        formLayout->setSpacing(8);
        for (const auto& [symbol, label, placeholder] :
             {std::tuple{"textformat", "Project name", "e.g. Quill Fern"},
              std::tuple{"globe.americas", "AWS region", "us-east-1"},
              std::tuple{"envelope", "Owner email", "you@example.com"}}) {
            formLayout->addWidget(new SectionLabel(
                QString::fromUtf8(symbol), QString::fromUtf8(label), palette::accentDeep()));
            auto* edit = new QLineEdit;
            edit->setPlaceholderText(QString::fromUtf8(placeholder));
            SoftFieldStyle::apply(edit);
            formLayout->addWidget(edit);
            formLayout->addSpacing(8);
        }
        layout->addWidget(new Card(22, form));
        layout->addWidget(
            new InlineMessage(QStringLiteral("A repository named my-app already exists on GitHub."),
                              palette::warning(), QStringLiteral("exclamationmark.triangle.fill")));
        layout->addWidget(new InfoDisclosure(
            QStringLiteral("What will be created?"),
            QStringLiteral("Two AWS accounts, a private repository and a project folder.")));
        break;
    }
    case WizardStep::create:
        for (int i = 0; i < 6; ++i) {
            layout->addWidget(new Card(
                18, new ConnectionHeader(QStringLiteral("square.stack.3d.up.fill"),
                                         QStringLiteral("Step %1").arg(i + 1),
                                         QStringLiteral("Long content scrolls inside the frame"),
                                         i < 3)));
        }
        break;
    case WizardStep::finish:
        layout->addWidget(new Card(
            20, new ConnectionHeader(QStringLiteral("checkmark.seal.fill"),
                                     QStringLiteral("my-app"), {}, true,
                                     QStringLiteral("Two accounts, one repository, one folder"))));
        {
            auto* open = new InfoDisclosure(
                QStringLiteral("How do the deploy roles stay safe?"),
                QStringLiteral("Each role trusts only this repository's workflows: dev from the "
                               "branch main, prod from tags. Nothing else can assume them, and "
                               "the guard scripts keep every aws command on the project's own "
                               "accounts."));
            open->setExpanded(true);
            layout->addWidget(open);
        }
        break;
    }
    return content;
}

void renderFrames(const QString& dir) {
    for (const WizardStep step : kAllWizardSteps) {
        const bool first = step == WizardStep::connect;
        auto* footer = new WizardFooter(
            first ? std::optional<QString>(QStringLiteral("Back")) : std::nullopt,
            first ? std::function<void()>([] {}) : std::function<void()>(),
            step == WizardStep::finish ? QStringLiteral("Done") : QStringLiteral("Continue"),
            step != WizardStep::configure, [] {});
        if (step == WizardStep::configure) {
            footer->setBack(QStringLiteral("Back"), [] {});
        }
        auto* scaffold = new WizardScaffold(
            step,
            title(step) == QStringLiteral("Connect") ? QStringLiteral("Connect your accounts")
                                                     : title(step),
            step == WizardStep::create
                ? std::nullopt
                : std::optional<QString>(
                      QStringLiteral("Sign in to AWS and GitHub. Both sign-ins stay in your "
                                     "system keychain, so you only do this once.")),
            sampleContent(step), footer);
        auto window = frameWindow(scaffold, {960, 660});
        save(window.get(), dir + QStringLiteral("/frame-%1.png").arg(title(step).toLower()));
    }
}

// --- the account screen and its cards, driven through AppState over stand-ins that answer at
// once or wait until the picture is taken

// Blocks until the operation is stopped (AppState's end stops it).
void waitForStop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
}

struct ShotValidator : AWSValidating {
    bool hold = false;
    bool refuse = false;
    ValidatedAWSIdentity validate(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                  const QString& region, std::stop_token stop) const override {
        if (hold) {
            waitForStop(stop);
        }
        if (refuse) {
            throw AuthError::invalidCredentials();
        }
        return {QStringLiteral("111122223333"),
                QStringLiteral("arn:aws:iam::111122223333:user/fern"), region};
    }
};

struct ShotBootstrapper : AWSBootstrapping {
    std::optional<AWSAccountReadiness> readiness;
    AWSAccountReadiness checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                     const QString&, std::stop_token stop) const override {
        if (!readiness) {
            waitForStop(stop);
            throw std::runtime_error("stopped");
        }
        return *readiness;
    }
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>&,
                            const QString&, std::stop_token) const override {}
};

// GitHub's device flow: the code at once; the token as told (or never, while it waits). Any
// other address never answers.
struct ShotGitHub : HTTPClient {
    QByteArray tokenAnswer;
    HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const override {
        QByteArray body;
        if (request.url.endsWith(QStringLiteral("/login/device/code"))) {
            body = R"({"device_code":"d","user_code":"WDJB-MJHT",)"
                   R"("verification_uri":"https://github.com/login/device","interval":5,)"
                   R"("expires_in":900})";
        } else if (request.url.endsWith(QStringLiteral("/access_token"))) {
            if (tokenAnswer.isEmpty()) {
                waitForStop(stop);
            }
            body = tokenAnswer;
        } else if (request.url.endsWith(QStringLiteral("/user"))) {
            body = R"({"login":"octo-ada"})";
        } else if (request.url.endsWith(QStringLiteral("/orgs"))) {
            body = "[]";
        } else {
            // AWS (an IAM Identity Center sign-in): waits for the user until stopped.
            waitForStop(stop);
            throw std::runtime_error("stopped");
        }
        return {body, HTTPResponse{200, {}}};
    }
};

void waitUntil(const std::function<bool()>& condition) {
    if (!QTest::qWaitFor(condition, 5000)) {
        std::fprintf(stderr, "a state never came\n");
        ++failures;
    }
}

// Makes a change inside a screen with motion on, as a user sees it, and waits until `ready` holds
// and every transition under `root` has ended, so the next picture shows where they land. With a
// `midway` picture function, the transitions are held at half time for it first.
void transition(
    QWidget* root, const std::function<void()>& change, const std::function<void()>& midway = {},
    const std::function<bool()>& ready = [] { return true; }) {
    const auto running = [root] {
        QList<TransitionBox*> boxes;
        for (TransitionBox* box : root->findChildren<TransitionBox*>()) {
            if (box->isAnimating()) {
                boxes.append(box);
            }
        }
        return boxes;
    };
    Motion::setEnabled(true);
    change();
    waitUntil(ready);
    if (midway) {
        const QList<TransitionBox*> boxes = running();
        if (boxes.isEmpty()) {
            std::fprintf(stderr, "no transition to picture\n");
            ++failures;
        } else {
            for (TransitionBox* box : boxes) {
                QAbstractAnimation* animation = box->progress()->animation();
                animation->pause();
                animation->setCurrentTime(animation->duration() / 2);
            }
            midway();
            for (TransitionBox* box : boxes) {
                box->progress()->animation()->resume();
            }
        }
    }
    waitUntil([&] { return running().isEmpty(); });
    Motion::setEnabled(false);
}

struct ShotApp {
    std::shared_ptr<ShotValidator> validator = std::make_shared<ShotValidator>();
    std::shared_ptr<ShotBootstrapper> bootstrapper = std::make_shared<ShotBootstrapper>();
    std::shared_ptr<ShotGitHub> github = std::make_shared<ShotGitHub>();
    std::unique_ptr<AppState> app;

    ShotApp() {
        AppState::Wiring wiring;
        wiring.http = github;
        wiring.aws.http = github;
        app = std::make_unique<AppState>(
            AWSAuthService(validator, bootstrapper, std::make_shared<InMemorySecretStore>(),
                           wiring.aws, {}),
            GitHubAuthService(QStringLiteral("Iv1.shots"), github,
                              [](std::chrono::nanoseconds, std::stop_token) {}),
            std::make_shared<InMemorySecretStore>(), nullptr, wiring);
    }
    void signInAWS() {
        bool done = false;
        app->connectAWS(AWSMethod::profile(QStringLiteral("ops")), QStringLiteral("us-east-1"),
                        nullptr, [&](const Outcome<>&) { done = true; });
        waitUntil([&] { return done; });
    }
    void signInGitHub() {
        github->tokenAnswer = R"({"access_token":"gho_shot"})";
        bool done = false;
        app->completeGitHubSignIn({QStringLiteral("d"), QStringLiteral("WDJB-MJHT"),
                                   QStringLiteral("https://github.com/login/device"), 0, 900},
                                  nullptr, [&](const Outcome<>&) { done = true; });
        waitUntil([&] { return done; });
    }
};

// A card on the backdrop, at the top of a 760-point window that grows to fit it.
struct CardWindow {
    QWidget* column = new QWidget;
    std::unique_ptr<WizardBackground> window;
    explicit CardWindow(QWidget* card) {
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(card);
        layout->addStretch(1);
        window = frameWindow(column, {760, 200}, 36);
    }
    void save(const QString& path) {
        settle();
        const int height = column->layout()->totalHeightForWidth(column->width());
        window->resize(760, height + 72);
        ::save(window.get(), path);
    }
};

void renderAccounts(const QString& dir) {
    // Pages the cards open are not opened while pictures are taken.
    const Browser::Opener previous = Browser::setOpener([](const QUrl&) {});
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral(".aws"));
    {
        QFile config(home.filePath(QStringLiteral(".aws/config")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write("[default]\n[profile acme-admin]\n[profile sandbox]\n");
        }
    }
    QTemporaryDir empty;

    {
        ShotApp shot;
        shot.app->advance();
        auto window = frameWindow(new AccountsView(*shot.app, empty.path()), {960, 720});
        save(window.get(), dir + QStringLiteral("/accounts-start.png"));
        transition(
            window.get(),
            [&] {
                shot.app->setAwsPath(AppState::AccountPath::connect);
                shot.app->setGithubPath(AppState::AccountPath::create);
            },
            [&] { save(window.get(), dir + QStringLiteral("/accounts-answering.png")); });
        save(window.get(), dir + QStringLiteral("/accounts-answered.png"));
        shot.signInAWS();
        shot.signInGitHub();
        save(window.get(), dir + QStringLiteral("/accounts-connected.png"));
        // Both signed in: Tab reaches "Back", then "Continue".
        pressKey(window.get(), Qt::Key_Tab, 2);
        save(window.get(), dir + QStringLiteral("/accounts-connected-keyboard.png"));
    }
    {
        // The keyboard path: Tab to GitHub's "No / Not sure" in a short window, which scrolls
        // it into view; Space opens the checklist, which takes the focus.
        ShotApp shot;
        shot.app->advance();
        auto window = frameWindow(new AccountsView(*shot.app, empty.path()), {960, 600});
        pressKey(window.get(), Qt::Key_Tab, 5);
        save(window.get(), dir + QStringLiteral("/accounts-keyboard.png"));
        pressKey(window.get(), Qt::Key_Space);
        save(window.get(), dir + QStringLiteral("/accounts-keyboard-checklist.png"));
        // Back up to AWS's "Yes, I have one": the form it opens takes the focus at its first
        // field.
        pressKey(window.get(), Qt::Key_Backtab, 3);
        pressKey(window.get(), Qt::Key_Space);
        save(window.get(), dir + QStringLiteral("/accounts-keyboard-form.png"));
    }

    // The AWS connect card.
    {
        ShotApp shot;
        auto* view = new ConnectAWSView(*shot.app, home.path());
        CardWindow window(view);
        waitUntil([&] { return view->profiles().size() == 3; });
        window.save(dir + QStringLiteral("/connect-aws-profiles.png"));
        // "Use another method…" and back: the forms with the way back, then the list again.
        transition(window.window.get(), [&] { view->useAnotherMethodButton()->click(); });
        window.save(dir + QStringLiteral("/connect-aws-other-methods.png"));
        transition(window.window.get(), [&] { view->backToProfilesButton()->click(); });
        window.save(dir + QStringLiteral("/connect-aws-back-to-profiles.png"));
    }
    {
        ShotApp shot;
        shot.validator->hold = true;
        auto* view = new ConnectAWSView(*shot.app, empty.path());
        CardWindow window(view);
        view->accessKeyIdField()->setText(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
        view->ssoStartURLField()->setText(QStringLiteral("https://acme.awsapps.com/start"));
        view->ssoAccountIdField()->setText(QStringLiteral("111122223333"));
        view->ssoRoleNameField()->setText(QStringLiteral("AdministratorAccess"));
        window.save(dir + QStringLiteral("/connect-aws-forms.png"));
        view->signInWithSSOButton()->click();
        window.save(dir + QStringLiteral("/connect-aws-sso-waiting.png"));
    }
    {
        ShotApp shot;
        auto* view = new ConnectAWSView(*shot.app, empty.path());
        CardWindow window(view);
        view->accessKeyIdField()->setText(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
        view->secretField()->setText(QStringLiteral("wJalrXUtnFEMI"));
        shot.validator->refuse = true;
        view->signInWithKeysButton()->click();
        waitUntil([&] { return view->error().has_value(); });
        window.save(dir + QStringLiteral("/connect-aws-failed.png"));
        shot.validator->refuse = false;
        shot.signInAWS();
        window.save(dir + QStringLiteral("/connect-aws-connected.png"));
    }

    // The GitHub card in each of its states.
    {
        ShotApp shot;
        auto* view = new ConnectGitHubView(*shot.app);
        CardWindow window(view);
        window.save(dir + QStringLiteral("/connect-github-idle.png"));
        view->signInButton()->click();
        window.save(dir + QStringLiteral("/connect-github-starting.png"));
        waitUntil([&] { return view->state() == ConnectGitHubView::State::waiting; });
        window.save(dir + QStringLiteral("/connect-github-waiting.png"));
    }
    {
        ShotApp shot;
        shot.github->tokenAnswer = R"({"error":"access_denied"})";
        auto* view = new ConnectGitHubView(*shot.app);
        CardWindow window(view);
        view->signInButton()->click();
        waitUntil([&] { return view->state() == ConnectGitHubView::State::failed; });
        window.save(dir + QStringLiteral("/connect-github-failed.png"));
        shot.signInGitHub();
        window.save(dir + QStringLiteral("/connect-github-signed-in.png"));
    }

    // The two account-creation checklists.
    {
        ShotApp shot;
        auto* view = new GitHubCreateChecklistView(
            *shot.app, GitHubCreateChecklistView::defaultSignupURL(), false);
        CardWindow window(view);
        window.save(dir + QStringLiteral("/github-checklist.png"));
        transition(
            window.window.get(), [&] { view->createdButton()->click(); },
            [&] { window.save(dir + QStringLiteral("/github-checklist-confirming.png")); });
        window.save(dir + QStringLiteral("/github-checklist-confirmed.png"));
    }
    {
        ShotApp shot;
        auto* view = new AWSCreateChecklistView(*shot.app);
        CardWindow window(view);
        window.save(dir + QStringLiteral("/aws-checklist.png"));
        transition(window.window.get(), [&] { view->createdButton()->click(); });
        view->accessKeyIdField()->setText(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
        view->secretField()->setText(QStringLiteral("wJalrXUtnFEMI"));
        window.save(dir + QStringLiteral("/aws-checklist-key.png"));
        view->verifyButton()->click();
        window.save(dir + QStringLiteral("/aws-checklist-checking.png"));
    }
    {
        ShotApp shot;
        shot.bootstrapper->readiness = AWSAccountReadiness::needsOrganization(
            {QStringLiteral("111122223333"), QStringLiteral("arn"), QStringLiteral("us-east-1")});
        auto* view = new AWSCreateChecklistView(*shot.app);
        CardWindow window(view);
        view->createdButton()->click();
        view->accessKeyIdField()->setText(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
        view->secretField()->setText(QStringLiteral("wJalrXUtnFEMI"));
        transition(
            window.window.get(), [&] { view->verifyButton()->click(); }, {},
            [&] { return view->needsOrganization(); });
        window.save(dir + QStringLiteral("/aws-checklist-organization.png"));
        shot.bootstrapper->readiness = AWSAccountReadiness::otherOrganization(
            QStringLiteral("111122223333"), QStringLiteral("999988887777"));
        view->verifyButton()->click();
        waitUntil([&] { return !view->isBusy(); });
        window.save(dir + QStringLiteral("/aws-checklist-other-organization.png"));
    }
    Browser::setOpener(previous);
}

// --- intake, progress and final screens, over an application state with stand-in services

// Refuses every AWS call: these pictures need no AWS answer.
class OfflineAWS : public AWSValidating, public AWSBootstrapping {
public:
    ValidatedAWSIdentity validate(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                  const QString&, std::stop_token) const override {
        throw std::runtime_error("offline");
    }
    AWSAccountReadiness checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                     const QString&, std::stop_token) const override {
        throw std::runtime_error("offline");
    }
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>&,
                            const QString&, std::stop_token) const override {
        throw std::runtime_error("offline");
    }
};

// GitHub's user and organization lists, for a restored GitHub sign-in.
class IntakeShotGitHub : public HTTPClient {
public:
    HTTPAnswer send(const HTTPRequest& request, std::stop_token) const override {
        if (request.url == QStringLiteral("https://api.github.com/user")) {
            return {R"({"login":"octo-ada"})", HTTPResponse{200, {}}};
        }
        if (request.url == QStringLiteral("https://api.github.com/user/orgs")) {
            return {R"([{"login":"quill-labs"},{"login":"fern-garden"}])", HTTPResponse{200, {}}};
        }
        throw std::runtime_error("offline");
    }
};

// Waits for the state the next picture needs; a state that never comes fails the run.
void await(const std::function<bool()>& ready, const char* what) {
    if (!QTest::qWaitFor(ready, 5000)) {
        std::fprintf(stderr, "never ready: %s\n", what);
        ++failures;
    }
}

struct ShotState {
    std::shared_ptr<test::ScriptedEngine> engine = std::make_shared<test::ScriptedEngine>();
    std::unique_ptr<AppState> app;

    explicit ShotState(bool gitHubSignedIn) {
        const auto aws = std::make_shared<OfflineAWS>();
        const auto http = std::make_shared<IntakeShotGitHub>();
        const auto store = std::make_shared<InMemorySecretStore>();
        AppState::Wiring wiring;
        wiring.http = http;
        wiring.aws.http = http;
        wiring.engine = engine;
        app = std::make_unique<AppState>(
            AWSAuthService(aws, aws, std::make_shared<InMemorySecretStore>(), wiring.aws, {}),
            GitHubAuthService(QStringLiteral("Iv1.shots"), http,
                              [](std::chrono::nanoseconds, std::stop_token) {}),
            store,
            std::make_shared<test::ScriptedAvailability>(AvailabilityResult{
                true,
                {QStringLiteral("acme-shop-dev"), QStringLiteral("acme-shop-prod")},
                std::nullopt}),
            wiring);
        if (gitHubSignedIn) {
            store->set(QStringLiteral("gho_shots"), AppState::kGitHubTokenKey);
            app->restoreSession(QStringLiteral("us-east-1"));
            await([this] { return !app->availableOwners().isEmpty(); }, "GitHub owners");
        }
    }
};

const QString kLongFolder =
    QStringLiteral("/home/ada/Documents/Clients/Northwind Traders/2024 engagement/Cloud "
                   "projects/staging experiments/new accounts");

void instantPause(std::chrono::nanoseconds, std::stop_token) {}

void renderIntake(const QString& dir) {
    {
        // First display: empty name and e-mail show their messages at once; no owners yet.
        ShotState state(false);
        auto window = frameWindow(new IntakeView(*state.app, instantPause), {960, 760});
        save(window.get(), dir + QStringLiteral("/intake-empty.png"));
    }
    {
        // Valid entries, a long folder path, owners, the preview and both notes.
        ShotState state(true);
        state.app->setConfig({QStringLiteral("Acme Shop"), QStringLiteral("us-east-1"),
                              QStringLiteral("ada@example.com")});
        state.app->setDestinationURL(kLongFolder);
        auto* view = new IntakeView(*state.app, instantPause);
        auto window = frameWindow(view, {960, 1160});
        await([view] { return view->availability().has_value(); }, "availability notes");
        save(window.get(), dir + QStringLiteral("/intake-ready.png"));
        // The window opening put the focus in the first field; three Tabs reach "Choose…".
        pressKey(window.get(), Qt::Key_Tab, 3);
        save(window.get(), dir + QStringLiteral("/intake-keyboard.png"));
    }
    {
        // A long project name, a region with a trailing space, no folder, no GitHub sign-in.
        ShotState state(false);
        state.app->setConfig({QStringLiteral("Northwind Traders Customer Portal Rewrite 2024"),
                              QStringLiteral("eu-west-1 "), QStringLiteral("ada@example.com")});
        auto window = frameWindow(new IntakeView(*state.app, instantPause), {960, 980});
        save(window.get(), dir + QStringLiteral("/intake-invalid.png"));
    }
}

void renderProgress(const QString& dir) {
    const auto waitForLines = [](AppState& app, qsizetype lines) {
        await([&] { return app.events().size() == lines; }, "progress lines");
    };
    {
        ShotState state(false);
        auto* view = new ProvisioningProgressView(*state.app);
        auto window = frameWindow(view, {960, 660});
        view->retry(); // no Create confirmed here: the run starts as "Retry" starts it
        save(window.get(), dir + QStringLiteral("/progress-starting.png"));
        state.engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::done,
                                                   QStringLiteral("111122223333")));
        state.engine->yield(0, ProgressEvent::make("Create prod account", StepStatus::running));
        state.engine->yield(0, ProgressEvent::make("Set up GitHub OIDC", StepStatus::pending));
        waitForLines(*state.app, 3);
        save(window.get(), dir + QStringLiteral("/progress-running.png"));
    }
    {
        ShotState state(false);
        auto* view = new ProvisioningProgressView(*state.app);
        auto window = frameWindow(view, {960, 660});
        view->retry();
        state.engine->yield(0, ProgressEvent::make("Create dev account", StepStatus::done));
        state.engine->yield(0, ProgressEvent::make("Create prod account", StepStatus::running));
        state.engine->yield(
            0, ProgressEvent::make(
                   "Set up GitHub OIDC", StepStatus::failed,
                   QStringLiteral(
                       "AccessDenied: User: arn:aws:sts::444455556666:assumed-role/"
                       "OrganizationAccountAccessRole/quill-fern is not authorized to perform: "
                       "iam:CreateOpenIDConnectProvider on resource: "
                       "arn:aws:iam::444455556666:oidc-provider/"
                       "token.actions.githubusercontent.com because no identity-based policy "
                       "allows the iam:CreateOpenIDConnectProvider action (Service: Iam, Status "
                       "Code: 403, Request ID: 4f7c2d1e-9b3a-4c55-8e21-0a6b7c8d9e0f)")));
        state.engine->finish(0);
        await([view] { return view->isFailed(); }, "failed run");
        save(window.get(), dir + QStringLiteral("/progress-failed.png"));
    }
    {
        // A whole run failing at its last step, at the window's usual size: the failure is
        // scrolled into view above the footer.
        ShotState state(false);
        auto* view = new ProvisioningProgressView(*state.app);
        auto window = frameWindow(view, {960, 650});
        view->retry();
        for (const char* step :
             {"Check organization", "Dev account", "Prod account", "GitHub repo", "Configure dev",
              "Configure prod", "Write project files", "Configure AWS profiles"}) {
            state.engine->yield(0, ProgressEvent::make(step, StepStatus::done));
        }
        state.engine->yield(0, ProgressEvent::make("Push to GitHub", StepStatus::running));
        state.engine->yield(
            0, ProgressEvent::make("Failed", StepStatus::failed,
                                   QStringLiteral("git push failed: remote: Repository not "
                                                  "found.\nfatal: repository "
                                                  "'https://github.com/octo/acme-shop.git/' not "
                                                  "found")));
        state.engine->finish(0);
        await([view] { return view->isFailed(); }, "failed run");
        save(window.get(), dir + QStringLiteral("/progress-failed-in-view.png"));
    }
}

void renderDone(const QString& dir) {
    {
        // The new-account path with a result whose folder path is too long for its row.
        ShotState state(false);
        state.app->setConfig({QStringLiteral(" Northwind Traders Customer Portal "),
                              QStringLiteral("us-east-1"), QStringLiteral("ada@example.com")});
        state.app->setAwsPath(AppState::AccountPath::create);
        state.app->setProvisionResult(ProvisionResult{
            QStringLiteral("111122223333"), QStringLiteral("444455556666"),
            QStringLiteral("https://github.com/quill-labs/northwind-traders-customer-portal"),
            kLongFolder + QStringLiteral("/northwind-traders-customer-portal")});
        auto* view = new DoneView(*state.app);
        auto window = frameWindow(view, {960, 860});
        save(window.get(), dir + QStringLiteral("/done-create.png"));
        transition(window.get(), [&] { view->keyRemovedButton()->click(); });
        save(window.get(), dir + QStringLiteral("/done-key-removed.png"));
    }
    {
        // A connected account and no result: the banner alone.
        ShotState state(false);
        state.app->setAwsPath(AppState::AccountPath::connect);
        auto window = frameWindow(new DoneView(*state.app), {960, 660});
        save(window.get(), dir + QStringLiteral("/done-no-result.png"));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    Motion::setEnabled(false);

    for (const auto& [name, palette] :
         {std::pair{QStringLiteral("light"), test::lightDesktopPalette()},
          std::pair{QStringLiteral("dark"), test::darkDesktopPalette()}}) {
        QApplication::setPalette(palette);
        const QString dir = out + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        renderButtons(dir);
        renderFields(dir);
        renderPicker(dir);
        renderFocusRings(dir);
        renderConnection(dir);
        renderCreamSurfaces(dir);
        renderWelcome(dir);
        renderFrames(dir);
        renderAccounts(dir);
        renderIntake(dir);
        renderProgress(dir);
        renderDone(dir);
    }
    return failures == 0 ? 0 : 1;
}
