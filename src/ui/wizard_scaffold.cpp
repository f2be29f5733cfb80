#include "ui/wizard_scaffold.h"

#include "ui/palette.h"
#include "ui/step_rail.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qf {

namespace {
constexpr int kSide = 36;

// The footer's bar: translucent material with a hairline along its top edge.
class FooterBar : public QWidget {
public:
    explicit FooterBar(QWidget* footer, QWidget* parent = nullptr)
        : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kSide, 18, kSide, 18);
        layout->addWidget(footer);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPalette& p = palette();
        painter.fillRect(rect(), palette::material(p));
        painter.fillRect(QRectF(0, 0, width(), 1), palette::hairline(p));
    }
};

// A slim scroll bar that sits quietly on the backdrop, in the label colour.
void styleScrollBar(QScrollBar* bar) {
    const QColor handle = palette::withOpacity(palette::primaryLabel(bar->palette()), 0.22);
    const QColor hover = palette::withOpacity(palette::primaryLabel(bar->palette()), 0.38);
    bar->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 11px; margin: "
                       "2px 2px 2px 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
                       "min-height: 32px; margin: 0 1px; }"
                       "QScrollBar::handle:vertical:hover { background: %2; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(handle.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
}
} // namespace

WizardScaffold::WizardScaffold(WizardStep step, const QString& title,
                               std::optional<QString> subtitle, QWidget* content, QWidget* footer,
                               QWidget* parent)
    : QWidget(parent)
    , rail_(new StepRail(step))
    , title_(new TextBlock(title))
    , scroll_(new QScrollArea)
    , footerBar_(new FooterBar(footer)) {

    title_->setTextFont(systemFont(28, QFont::Bold, FontDesign::rounded));
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setContentsMargins(kSide, 40, kSide, 22);
    titleBlock->setSpacing(6);
    titleBlock->addWidget(title_);
    if (subtitle) {
        subtitle_ = new TextBlock(*subtitle);
        subtitle_->setTextFont(systemFont(14));
        subtitle_->setTone(TextTone::secondary);
        titleBlock->addWidget(subtitle_);
    }

    // The content, padded at the sides and the bottom, in a transparent scroll area.
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(kSide, 0, kSide, 24);
    pageLayout->setSpacing(0);
    if (content) {
        pageLayout->addWidget(content);
    }
    pageLayout->addStretch(1);
    scroll_->setWidget(page);
    // The backdrop shows through the scroll area (setWidget turns filling on).
    page->setAutoFillBackground(false);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    styleScrollBar(scroll_->verticalScrollBar());

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(titleBlock);
    column->addWidget(scroll_, 1);
    column->addWidget(footerBar_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(rail_);
    row->addLayout(column, 1);
}

} // namespace qf
