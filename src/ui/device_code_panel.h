#pragma once

#include <QWidget>

#include <functional>

namespace qf {

class PrimaryButton;
class TextBlock;

// The code of a device sign-in, large and spaced for typing, with a button that opens the
// verification page and a waiting indicator.
class DeviceCodePanel : public QWidget {
    Q_OBJECT
public:
    DeviceCodePanel(const QString& code, const QString& url, std::function<void()> onOpen,
                    QWidget* parent = nullptr);

    void setCode(const QString& code);
    QString code() const;
    // The verification page; carried for the caller, never shown.
    void setUrl(const QString& url) { url_ = url; }
    QString url() const { return url_; }
    PrimaryButton* openButton() const { return open_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* code_;
    QString url_;
    std::function<void()> onOpen_;
    PrimaryButton* open_;
};

} // namespace qf
