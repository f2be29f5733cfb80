#pragma once

#include <QWidget>

class QVBoxLayout;

namespace qf {

class DropShadow;

// The container of a screen's groups: content padded on every side, on the card colour with a
// hairline outline, corner radius 16 and a soft shadow.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(int padding, QWidget* content = nullptr, QWidget* parent = nullptr);

    // Replaces the content (the card takes ownership).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    int padding() const { return padding_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

} // namespace qf
