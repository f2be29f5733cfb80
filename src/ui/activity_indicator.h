#pragma once

#include <QWidget>

class QTimer;

namespace qf {

// The small indeterminate progress indicator: spokes whose shading turns while it is shown.
// Stands still while animations are off.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int phase_ = 0;
};

} // namespace qf
