#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>

namespace qf {

class AppState;
class AnimatedValue;
class DropShadow;
class PrimaryButton;
class TextBlock;

// A small capsule on the welcome screen: a symbol and a short text.
class FeatureChip : public QLabel {
    Q_OBJECT
public:
    FeatureChip(const QString& symbol, const QString& text, QWidget* parent = nullptr);

    void setOpacity(qreal opacity);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal opacity_ = 1;
};

// The brand glyph, large, on a cream disc with an accent outline.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(QWidget* parent = nullptr);

    // Scale about the centre and opacity, for the entrance.
    void setAppearance(qreal scale, qreal opacity);
    QSize sizeHint() const override { return {132, 132}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal scale_ = 1;
    qreal opacity_ = 1;
    DropShadow* shadow_;
};

// The first screen: brand mark, name, promise, three feature chips and "Get Started". Its parts
// rise and fade in with one spring when it first comes on screen.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    // `onGetStarted` runs when "Get Started" is pressed (or Return).
    explicit WelcomeView(std::function<void()> onGetStarted, QWidget* parent = nullptr);
    // "Get Started" moves the wizard on: app.advance().
    explicit WelcomeView(AppState& app, QWidget* parent = nullptr);

    // 0 while hidden before the entrance, 1 once it has played.
    qreal appearance() const;
    bool hasAppeared() const { return appeared_; }
    PrimaryButton* getStartedButton() const { return button_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::function<void()> onGetStarted_;
    bool appeared_ = false;
    AnimatedValue* appearance_;
    BrandMark* mark_;
    TextBlock* title_;
    TextBlock* tagline_;
    QList<FeatureChip*> chips_;
    PrimaryButton* button_;
    TextBlock* hint_;
};

} // namespace qf
