#pragma once

#include <QLabel>

namespace qf {

// One line of text, shortened in its middle when it does not fit the width it is given. When
// selectable, copying takes the whole text, never the shortened one.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    // Whether the text is shown shortened at the current width.
    bool isElided() const { return text() != fullText_; }
    void setSelectable(bool selectable);
    // A fixed colour (the label colours live in the palette module).
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();

    QString fullText_;
};

} // namespace qf
