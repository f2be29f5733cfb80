#pragma once

#include <QAbstractButton>
#include <QWidget>

class QVBoxLayout;

namespace qf {

class TextBlock;

// Pieces the account screen's cards share: the service tile and heading, the numbered step
// badge, a hairline divider and a link-style button.

// A service's symbol on a 44-point tile tinted with the accent.
class ServiceTile : public QWidget {
    Q_OBJECT
public:
    explicit ServiceTile(const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

// The head row of a question card or a checklist: tile, title over subtitle.
QWidget* serviceHeading(const QString& symbol, const QString& title, const QString& subtitle);

// Wrapping text at a size and tone (secondary unless told).
TextBlock* bodyText(const QString& text, int pixelSize, bool secondary = true);

// A checklist step's badge: its number on a pale accent disc, or a white check on the success
// colour once done.
class StepBadge : public QWidget {
    Q_OBJECT
public:
    explicit StepBadge(int number, QWidget* parent = nullptr);

    void setDone(bool done);
    bool isDone() const { return done_; }
    // What the badge shows: the number, or "checkmark" when done.
    QString shown() const;
    QColor fill() const;

    QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    bool done_ = false;
};

// A step of a checklist: badge, then the title over the step's own content.
class ChecklistStep : public QWidget {
    Q_OBJECT
public:
    // `contentSpacing`: between the content's items.
    ChecklistStep(int number, const QString& title, int contentSpacing = 10,
                  QWidget* parent = nullptr);

    StepBadge* badge() const { return badge_; }
    // Items of the step, top to bottom.
    void addItem(QWidget* item, Qt::Alignment alignment = {});
    void addRow(const QList<QWidget*>& items);

private:
    StepBadge* badge_;
    QVBoxLayout* content_;
};

// A button drawn as a link: accent text at 13 points, no chrome.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qf
