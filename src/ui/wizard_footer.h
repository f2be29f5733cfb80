#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace qf {

class PrimaryButton;
class SecondaryButton;

// The standard footer: a back button at the leading edge (only when it has both a title and an
// action) and the primary button at the trailing edge, which is the window's default action.
class WizardFooter : public QWidget {
    Q_OBJECT
public:
    WizardFooter(std::optional<QString> backTitle, std::function<void()> onBack,
                 const QString& primaryTitle, bool primaryEnabled, std::function<void()> onPrimary,
                 QWidget* parent = nullptr);

    void setBack(std::optional<QString> backTitle, std::function<void()> onBack);
    void setPrimaryTitle(const QString& title);
    void setPrimaryEnabled(bool enabled);
    void setOnPrimary(std::function<void()> onPrimary);

    SecondaryButton* backButton() const { return back_; }
    PrimaryButton* primaryButton() const { return primary_; }

private:
    std::function<void()> onBack_;
    std::function<void()> onPrimary_;
    SecondaryButton* back_;
    PrimaryButton* primary_;
};

} // namespace qf
