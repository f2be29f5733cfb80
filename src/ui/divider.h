#pragma once

#include <QWidget>

namespace qf {

// A horizontal 1-point rule between the rows of a list, in the separator colour at `opacity`,
// starting `leadingIndent` points in from the leading edge.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(qreal opacity, int leadingIndent = 0, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {1, 1}; }
    QSize minimumSizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal opacity_;
    int leadingIndent_;
};

} // namespace qf
