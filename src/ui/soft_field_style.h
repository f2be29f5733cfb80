#pragma once

#include <QComboBox>
#include <QObject>

class QLineEdit;
class QPainter;

namespace qf {

// The look of every text field, plain or masked: no bezel, 14-point text, padded on a faint
// rounded fill with a hairline outline. The field's accessible name falls back to its placeholder.
class SoftFieldStyle : public QObject {
    Q_OBJECT
public:
    static constexpr int fontSize = 14;
    static constexpr int horizontalPadding = 13;
    static constexpr int verticalPadding = 11;
    static constexpr qreal cornerRadius = 10;

    // Styles `field` for as long as it lives.
    static void apply(QLineEdit* field);

    // One line of text in `font` with the top and bottom padding.
    static int height(const QFont& font);
    // The faint rounded fill and its outline, which shows the accent while `focused`.
    static void paintFrame(QPainter& painter, const QRectF& rect, const QPalette& p, bool focused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SoftFieldStyle(QLineEdit* field);
    void updateColors(QLineEdit* field);
};

// A pick-one list in the look of the text fields: the chosen entry in 14-point text on the same
// padded rounded fill, with a chevron at the trailing edge. Sized to its longest entry. The
// keyboard works as on any combo box (Space or Alt+Down opens the list, the arrow keys change the
// choice); the open list follows the application palette.
class SoftComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int chevronFontSize = 11;
    static constexpr int chevronGap = 8;

    explicit SoftComboBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qf
