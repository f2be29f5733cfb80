#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

namespace qf {

class TextBlock;

// The pill that says whether a service is connected.
class StatusBadge : public QLabel {
    Q_OBJECT
public:
    explicit StatusBadge(bool connected, QWidget* parent = nullptr);

    void setConnected(bool connected);
    bool isConnected() const { return connected_; }
    QString symbol() const;
    QColor tint() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool connected_;
};

// The head of a service card: the service's symbol on a tinted tile, its name, a line that says
// what it is for (or who is signed in), and a status badge.
class ConnectionHeader : public QWidget {
    Q_OBJECT
public:
    ConnectionHeader(const QString& symbol, const QString& name, const QString& detail,
                     bool connected, std::optional<QString> connectedLabel = std::nullopt,
                     QWidget* parent = nullptr);

    void setConnected(bool connected, std::optional<QString> connectedLabel = std::nullopt);
    bool isConnected() const { return connected_; }
    // The line under the name, as shown.
    QString detailLine() const;
    StatusBadge* badge() const { return badge_; }

private:
    void refresh();

    QString detail_;
    bool connected_;
    std::optional<QString> connectedLabel_;
    QWidget* tile_;
    TextBlock* name_;
    TextBlock* line_;
    StatusBadge* badge_;
};

} // namespace qf
