#pragma once

#include <QWidget>

namespace qf {

class AnimatedValue;
class AppState;
class ElidedLabel;
class PrimaryButton;
class SecondaryButton;
class TextBlock;
class TransitionBox;

// The banner's seal, which grows from 60 % to full size while it fades in.
class BannerSeal : public QWidget {
    Q_OBJECT
public:
    explicit BannerSeal(QWidget* parent = nullptr);
    // 0: small and invisible; 1: full size.
    void setAppearance(qreal appearance);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal appearance_ = 0;
};

// One line of the summary: symbol, label and the value on one line, shortened in its middle when
// too long and selectable so it can be copied.
class SummaryRow : public QWidget {
    Q_OBJECT
public:
    SummaryRow(const QString& symbol, const QString& label, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString label() const;
    ElidedLabel* valueLabel() const { return value_; }

private:
    TextBlock* label_;
    ElidedLabel* value_;
};

// The "Finish" screen: what the run created, a way to see the project folder in the file
// manager, on the new-account path a reminder to delete the temporary access key, and "Done",
// which quits the application.
class DoneView : public QWidget {
    Q_OBJECT
public:
    explicit DoneView(AppState& app, QWidget* parent = nullptr);

    TextBlock* bannerTitle() const { return bannerTitle_; }
    qreal appearance() const;
    // The summary card and "Reveal in File Manager", shown only with a result.
    QWidget* summaryCard() const { return summaryCard_; }
    const QList<SummaryRow*>& summaryRows() const { return rows_; }
    SecondaryButton* revealButton() const { return reveal_; }
    // Shown only when the user created the AWS account through the wizard.
    QWidget* keyRemovalCard() const { return keyCard_; }
    TextBlock* keyRemovalText() const { return keyText_; }
    SecondaryButton* openIAMUsersButton() const { return openUsers_; }
    SecondaryButton* keyRemovedButton() const { return removedButton_; }
    QWidget* keyRemovedLabel() const { return removedLabel_; }
    // "I've removed it" runs through it.
    TransitionBox* keyTransitionBox() const { return keyBox_; }
    PrimaryButton* doneButton() const { return done_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void setKeyRemoved();

    AppState& app_;
    bool appeared_ = false;
    bool keyRemoved_ = false;
    AnimatedValue* appearance_;
    BannerSeal* seal_;
    TextBlock* bannerTitle_;
    QWidget* summaryCard_;
    QList<SummaryRow*> rows_;
    SecondaryButton* reveal_;
    QWidget* keyCard_;
    TextBlock* keyText_;
    SecondaryButton* openUsers_;
    SecondaryButton* removedButton_;
    QWidget* removedLabel_;
    TransitionBox* keyBox_ = nullptr;
    PrimaryButton* done_;
};

} // namespace qf
