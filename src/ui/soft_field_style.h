#pragma once

#include <QObject>

class QLineEdit;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SoftFieldStyle(QLineEdit* field);
    void updateColors(QLineEdit* field);
};

} // namespace qf
