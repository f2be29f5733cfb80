#include "screens/done_view.h"

#include "qf/config.h"
#include "screens/application_exit.h"
#include "state/app_state.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/divider.h"
#include "ui/elided_label.h"
#include "ui/file_manager.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/text_block.h"
#include "ui/transition_box.h"
#include "ui/typography.h"
#include "ui/wizard_scaffold.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

namespace {

constexpr int kSealSize = 40;

// A name that normalizes to empty falls back to the generic title, giving "Your project is ready".
QString bannerTitleFor(const QString& projectName) {
    const QString name = normalizedProjectName(projectName);
    return (name.isEmpty() ? QStringLiteral("Your project") : name) + QStringLiteral(" is ready");
}

// The console host comes from the configuration; the fragment opens IAM's users list.
QString iamUsersPage() {
    return QStringLiteral("https://") + QString::fromLatin1(config::kAWSConsoleHost) +
           QStringLiteral("/iam/home#/users");
}

// Zero margins let nested rows line up with their container's edges. The layout has no owner until
// it is set on a widget or added to another layout.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// --- BannerSeal

BannerSeal::BannerSeal(QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BannerSeal::sizeHint() const {
    // The side comes from the symbol size used for the seal's point size, rounded up to whole
    // pixels. The fixed size policy keeps layouts from stretching the seal.
    const int side = int(std::ceil(symbols::sideFor(kSealSize)));
    return {side, side};
}

void BannerSeal::setAppearance(qreal appearance) {
    appearance_ = appearance;
    update();
}

void BannerSeal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The clamp allows for appearance_ leaving 0..1, but the scale below is not clamped. For
    // example, 1.05 gives a scale of 0.6 + 0.42 = 1.02, slightly above full size, while 0 gives
    // 0.6 at zero opacity.
    painter.setOpacity(std::clamp(appearance_, 0.0, 1.0));
    const QPointF centre = QRectF(rect()).center();
    const qreal scale = 0.6 + 0.4 * appearance_;
    // Translating to the centre, scaling and translating back makes the seal grow around its
    // centre rather than its top-left corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    symbols::paint(painter, rect(), QStringLiteral("checkmark.seal.fill"), kSealSize, QFont::Normal,
                   palette::success());
}

// --- SummaryRow

SummaryRow::SummaryRow(const QString& symbol, const QString& label, QWidget* parent)
    : QWidget(parent)
    , label_(new TextBlock(label))
    , value_(new ElidedLabel) {
    label_->setTextFont(systemFont(13, QFont::Medium));
    label_->setTone(TextTone::secondary);
    // A fixed label width makes every row's value start at the same x.
    label_->setFixedWidth(110);
    value_->setFont(systemFont(13, QFont::Normal, FontDesign::monospaced));
    value_->setSelectable(true);
    auto* layout = row(12);
    setLayout(layout);
    layout->addWidget(new SymbolView(symbol, 13, QFont::Normal, palette::accentDeep(), 18), 0,
                      Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    // Stretch 1 gives the value all the remaining width, and the ElidedLabel shortens text that
    // doesn't fit.
    layout->addWidget(value_, 1, Qt::AlignVCenter);
}

void SummaryRow::setValue(const QString& value) {
    value_->setFullText(value);
}

QString SummaryRow::label() const {
    return label_->text();
}

// --- DoneView

DoneView::DoneView(AppState& app, QWidget* parent)
    : QWidget(parent)
    , app_(app)
    , appearance_(new AnimatedValue(0, this))
    , seal_(new BannerSeal)
    , bannerTitle_(new TextBlock)
    , summaryCard_(new QWidget)
    , reveal_(new SecondaryButton(QStringLiteral("Reveal in File Manager")))
    , keyCard_(nullptr)
    , keyText_(new TextBlock(
          QStringLiteral("Quill Fern used a temporary access key to set up your AWS account. Now "
                         "that everything's ready, remove that key so it can't be used again. Open "
                         "your IAM users, find the user you created for Quill Fern, and delete its "
                         "access key.")))
    , openUsers_(new SecondaryButton(QStringLiteral("Open IAM Users")))
    , removedButton_(new SecondaryButton(QStringLiteral("I've removed it")))
    , removedLabel_(new QWidget)
    , done_(new PrimaryButton(QStringLiteral("Done"))) {
    // Banner.
    bannerTitle_->setTextFont(systemFont(20, QFont::Bold, FontDesign::rounded));
    auto* bannerLine = new TextBlock(QStringLiteral("Everything was provisioned successfully."));
    bannerLine->setTextFont(systemFont(13));
    bannerLine->setTone(TextTone::secondary);
    auto* bannerTexts = new QVBoxLayout;
    bannerTexts->setContentsMargins(0, 0, 0, 0);
    bannerTexts->setSpacing(2);
    bannerTexts->addWidget(bannerTitle_);
    bannerTexts->addWidget(bannerLine);
    auto* banner = row(14);
    banner->addWidget(seal_, 0, Qt::AlignVCenter);
    banner->addLayout(bannerTexts, 1);

    // Summary.
    auto* summary = new QWidget;
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(0);
    // The order of these four rows must match the values array in refresh, which fills rows_ by
    // position.
    for (const auto& [symbol, label] :
         {std::pair{"square.stack.3d.up.fill", "Dev account"},
          std::pair{"square.stack.3d.up.fill", "Prod account"},
          std::pair{"chevron.left.forwardslash.chevron.right", "Repository"},
          std::pair{"folder.fill", "Project folder"}}) {
        // The spacing and divider go only between rows, never before the first.
        if (!rows_.isEmpty()) {
            summaryLayout->addSpacing(10);
            summaryLayout->addWidget(new Divider(0.5));
            summaryLayout->addSpacing(10);
        }
        rows_.append(new SummaryRow(QString::fromLatin1(symbol), QString::fromLatin1(label)));
        summaryLayout->addWidget(rows_.last());
    }
    reveal_->setSymbol(QStringLiteral("folder"));
    auto* summaryBlock = new QVBoxLayout(summaryCard_);
    summaryBlock->setContentsMargins(0, 0, 0, 0);
    summaryBlock->setSpacing(18);
    summaryBlock->addWidget(new Card(20, summary));
    summaryBlock->addWidget(reveal_, 0, Qt::AlignLeft);

    // Key removal.
    auto* keyTitle = new TextBlock(QStringLiteral("One last thing — for your security"));
    keyTitle->setTextFont(systemFont(14, QFont::DemiBold));
    auto* keyHeader = row(8);
    keyHeader->addWidget(new SymbolView(QStringLiteral("lock.shield.fill"), 14, QFont::Normal,
                                        palette::accentDeep()),
                         0, Qt::AlignVCenter);
    keyHeader->addWidget(keyTitle, 1, Qt::AlignVCenter);
    keyText_->setTextFont(systemFont(13));
    keyText_->setTone(TextTone::secondary);
    auto* removedText = new TextBlock(QStringLiteral("Removed"));
    removedText->setTextFont(systemFont(13, QFont::Medium));
    removedText->setColor(palette::success());
    // The minimum width is pinned to the label's own hint so the word isn't squeezed when it
    // appears beside the buttons.
    removedText->setMinimumWidth(removedText->sizeHint().width());
    auto* removedLayout = row(5);
    removedLabel_->setLayout(removedLayout);
    removedLayout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13,
                                            QFont::Medium, palette::success()),
                             0, Qt::AlignVCenter);
    removedLayout->addWidget(removedText, 0, Qt::AlignVCenter);
    // The label stays hidden until setKeyRemoved swaps it in for the button.
    removedLabel_->hide();
    auto* keyButtons = row(10);
    keyButtons->addWidget(openUsers_, 0, Qt::AlignVCenter);
    keyButtons->addWidget(removedButton_, 0, Qt::AlignVCenter);
    keyButtons->addWidget(removedLabel_, 0, Qt::AlignVCenter);
    keyButtons->addStretch(1);
    auto* key = new QWidget;
    auto* keyLayout = new QVBoxLayout(key);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(12);
    keyLayout->addLayout(keyHeader);
    keyLayout->addWidget(keyText_);
    keyLayout->addLayout(keyButtons);
    // The key card's content sits in a TransitionBox so that the button-to-label swap in
    // setKeyRemoved is animated.
    keyBox_ = new TransitionBox(key);
    keyCard_ = new Card(20, keyBox_);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(18);
    contentLayout->addLayout(banner);
    contentLayout->addWidget(summaryCard_);
    contentLayout->addWidget(keyCard_);

    auto* footer = new QWidget;
    auto* footerLayout = row(0);
    footer->setLayout(footerLayout);
    footerLayout->addStretch(1);
    footerLayout->addWidget(done_);
    makeDefaultAction(done_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WizardScaffold(
        WizardStep::finish, QStringLiteral("You're all set! \U0001F389"),
        QStringLiteral("Your AWS environment and project are ready to go. Here's everything "
                       "Quill Fern created for you."),
        content, footer));

    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        // Without a provision result there is no folder, so the click does nothing; the button is
        // then hidden anyway, because it sits inside summaryCard_.
        if (const auto& result = app_.provisionResult()) {
            FileManager::reveal(result->projectDir);
        }
    });
    connect(openUsers_, &QAbstractButton::clicked, this, [] { Browser::open(iamUsersPage()); });
    connect(removedButton_, &QAbstractButton::clicked, this, &DoneView::setKeyRemoved);
    connect(done_, &QAbstractButton::clicked, this, [] { ApplicationExit::quit(); });
    connect(appearance_, &AnimatedValue::changed, this,
            [this] { seal_->setAppearance(appearance_->value()); });
    // Any of these three changes reruns refresh, which rereads everything it shows.
    for (const auto signal :
         {&AppState::configChanged, &AppState::provisionResultChanged, &AppState::awsPathChanged}) {
        connect(&app_, signal, this, &DoneView::refresh);
    }
    // The first refresh fills the screen before any signal arrives.
    refresh();
}

qreal DoneView::appearance() const {
    return appearance_->value();
}

void DoneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The grow-in runs only on the first show; later shows leave the seal as the animation left
    // it.
    if (!appeared_) {
        appeared_ = true;
        appearance_->animateTo(1.0, Curve::springy(0.6, 0.6), 0.1);
    }
}

void DoneView::refresh() {
    bannerTitle_->setText(bannerTitleFor(app_.config().projectName));
    const auto& result = app_.provisionResult();
    // Without a result the summary card, including the reveal button, is hidden, and the rows keep
    // their earlier values.
    summaryCard_->setVisible(result.has_value());
    if (result) {
        const QString values[] = {result->devAccountId, result->prodAccountId, result->repoURL,
                                  result->projectDir};
        // This relies on rows_ holding the four rows built in the constructor, in the same order
        // as values.
        for (qsizetype i = 0; i < rows_.size(); ++i) {
            rows_[i]->setValue(values[i]);
        }
    }
    // The key reminder appears only when the AWS account was created through the wizard, the path
    // where the temporary key exists.
    keyCard_->setVisible(app_.awsPath() == AppState::AccountPath::create);
}

void DoneView::setKeyRemoved() {
    keyRemoved_ = true;
    // keyRemoved_ is set first, and the widget swap runs inside the box's animation. Nothing
    // brings the button back, so the swap happens once.
    keyBox_->animate([this] {
        removedButton_->hide();
        removedLabel_->show();
    });
}

} // namespace qf
