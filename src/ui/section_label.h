#pragma once

#include <QColor>
#include <QLabel>

namespace qf {

// A small heading: a tinted symbol and the title in upper case with a little letter spacing.
class SectionLabel : public QLabel {
    Q_OBJECT
public:
    SectionLabel(const QString& symbol, const QString& title, const QColor& tint,
                 QWidget* parent = nullptr);

    QString title() const { return title_; }
    // The text as shown.
    QString shownText() const { return text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    QString symbol_;
    QString title_;
    QColor tint_;
};

} // namespace qf
