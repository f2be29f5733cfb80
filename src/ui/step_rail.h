#pragma once

#include "ui/wizard_step.h"

#include <QColor>
#include <QWidget>

namespace qf {

class DropShadow;

// One stage in the rail: its badge (a check when done, its symbol when active, its number when
// upcoming), a connector down to the next row, and its title over its subtitle.
class StepRow : public QWidget {
    Q_OBJECT
public:
    enum class State { done, active, upcoming };

    StepRow(WizardStep step, qint64 index, State state, bool isLast, QWidget* parent = nullptr);

    WizardStep step() const { return step_; }
    qint64 index() const { return index_; }
    State state() const { return state_; }
    bool isLast() const { return isLast_; }

    // What the badge shows: a symbol name, or the index in digits.
    QString badgeSymbol() const;
    QString badgeText() const;
    // The connector's colour; invalid when the row has none.
    QColor connectorColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    WizardStep step_;
    qint64 index_;
    State state_;
    bool isLast_;
};

// The fixed left column of the wizard frame: brand header, one row per stage, tagline.
class StepRail : public QWidget {
    Q_OBJECT
public:
    using RowState = StepRow::State;
    static constexpr int railWidth = 244;

    explicit StepRail(WizardStep current, QWidget* parent = nullptr);

    WizardStep current() const { return current_; }
    const QList<StepRow*>& rows() const { return rows_; }
    static RowState stateOf(WizardStep step, WizardStep current);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WizardStep current_;
    QList<StepRow*> rows_;
};

// The brand glyph on its cream tile, as in the rail's header.
class BrandTile : public QWidget {
    Q_OBJECT
public:
    explicit BrandTile(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qf
