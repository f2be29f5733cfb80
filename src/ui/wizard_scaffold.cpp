#include "ui/wizard_scaffold.h"

#include "ui/keyboard_focus.h"
#include "ui/palette.h"
#include "ui/step_rail.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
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
    // Not a Tab stop of its own: it would hold the focus without showing it. The focused control
    // is scrolled into view instead.
    scroll_->setFocusPolicy(Qt::NoFocus);
    styleScrollBar(scroll_->verticalScrollBar());
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && scroll_->widget()->isAncestorOf(now)) {
            // Once the content that came with it is laid out.
            QMetaObject::invokeMethod(
                this, [this, now = QPointer<QWidget>(now)] { scrollIntoView(now); },
                Qt::QueuedConnection);
        }
    });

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

void WizardScaffold::scrollIntoView(QWidget* focused) {
    if (focused == nullptr || !focused->hasFocus()) {
        return;
    }
    // The whole control with a little room around it; a text field is not enough with its
    // cursor alone, as the scroll area's own measure would have it.
    constexpr int room = 12;
    const QRect rect(focused->mapTo(scroll_->widget(), QPoint(0, 0)), focused->size());
    scroll_->ensureVisible(rect.center().x(), rect.center().y(), rect.width() / 2,
                           rect.height() / 2 + room);
}

void WizardScaffold::updateTabOrder() {
    const QList<QWidget*> stops = tabStops(scroll_->widget()) + tabStops(footerBar_);
    if (stops.isEmpty()) {
        return;
    }
    // Tab from nothing, and the window opening, go to the first widget after the window itself
    // in its focus chain; the chain runs in a circle, so the first stop has to follow the window.
    // setTabOrder takes no widget without a focus policy: the window has one for the moment.
    QWidget* top = window();
    const Qt::FocusPolicy policy = top->focusPolicy();
    top->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(top, stops.first());
    top->setFocusPolicy(policy);
    chainTabStops(stops);
}

bool WizardScaffold::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    if (isActive() && focused != nullptr && scroll_->widget()->isAncestorOf(focused) &&
        !focused->isVisible()) {
        // The part that held the focus was hidden, most often replaced by what a choice opened.
        // Once the replacement is in, the nearest part still shown takes the focus.
        QWidget* around = focused->parentWidget();
        while (around != nullptr && !around->isVisible()) {
            around = around->parentWidget();
        }
        QMetaObject::invokeMethod(
            this, [this, around = QPointer<QWidget>(around)] { rescueFocus(around); },
            Qt::QueuedConnection);
        return true;
    }
    if (isActive()) {
        updateTabOrder();
    }
    return QWidget::focusNextPrevChild(next);
}

void WizardScaffold::rescueFocus(QWidget* around) {
    const QWidget* focused = QApplication::focusWidget();
    if (!isActive() || (focused != nullptr && focused->isVisible())) {
        return; // taken meanwhile, by what came in or by the user
    }
    updateTabOrder();
    for (QWidget* part = around; part != nullptr && part != scroll_->viewport();
         part = part->parentWidget()) {
        if (focusFirstTabStop(part, Qt::TabFocusReason)) {
            return;
        }
    }
    QWidget::focusNextPrevChild(true);
}

void WizardScaffold::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTabOrder();
    // A Tab while nothing has the focus goes to the window, not through this frame.
    window()->installEventFilter(this);
}

bool WizardScaffold::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && isActive() && QApplication::focusWidget() == nullptr) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            updateTabOrder();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qf
