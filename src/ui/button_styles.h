#pragma once

#include "ui/keyboard_focus.h"
#include "ui/motion.h"

#include <QAbstractButton>
#include <QMargins>

namespace qf {

class AnimatedValue;
class DropShadow;

// Geometry of the three button looks, in one place.
struct PrimaryButtonStyle {
    static constexpr int fontSize = 14;
    static constexpr QMargins padding{22, 10, 22, 10};
    static constexpr qreal cornerRadius = 11;
    static constexpr qreal pressedScale = 0.97;
    static Curve pressCurve() { return Curve::springy(0.25, 0.7); }
};

struct SecondaryButtonStyle {
    static constexpr int fontSize = 14;
    static constexpr QMargins padding{18, 10, 18, 10};
    static constexpr qreal cornerRadius = 11;
    static constexpr qreal pressedScale = 0.97;
    static Curve pressCurve() { return Curve::springy(0.25, 0.7); }
};

struct ChoiceButtonStyle {
    static constexpr int fontSize = 13;
    static constexpr int chevronSize = 11;
    static constexpr QMargins padding{14, 11, 14, 11};
    static constexpr int spacing = 12;
    static constexpr qreal iconFrameWidth = 18;
    static constexpr qreal cornerRadius = 10;
    static constexpr qreal pressedScale = 0.985;
    static Curve hoverCurve() { return Curve::easeOut(0.12); }
};

// A custom-painted push button: a real button to the keyboard and to assistive technology (its
// title is its name), drawn smaller while pressed.
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    // An optional symbol drawn before the title.
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    // Fades the whole button, shadow included (entrance animations).
    void setOpacity(qreal opacity);
    // The current drawing scale (1 at rest; smaller while pressed).
    qreal scale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Whether the button draws its focus ring: it has the focus, and the focus came from the
    // keyboard.
    bool showsFocusRing() const { return ring_.shown(this); }

protected:
    StyledButton(const QString& title, QWidget* parent);

    virtual QMargins padding() const = 0;
    virtual QFont labelFont() const = 0;
    virtual qreal pressedScale() const = 0;
    // Animation of a press; none: the press shows at once.
    virtual std::optional<Curve> pressCurve() const = 0;
    // Paints the background and the label into `rect` (already scaled about its centre).
    virtual void paintButton(QPainter& painter, const QRectF& rect) = 0;

    // The label: optional symbol, then the title, centred in `rect`.
    void paintLabel(QPainter& painter, const QRectF& rect, const QColor& color);
    void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
    qreal opacity() const { return opacity_; }
    DropShadow* dropShadow() const { return shadow_; }
    void setDropShadow(DropShadow* shadow) { shadow_ = shadow; }
    QRectF scaledRect() const;

    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

private:
    void setPressed(bool pressed);

    AnimatedValue* press_;
    QString symbol_;
    qreal opacity_ = 1;
    FocusRing ring_;
    DropShadow* shadow_ = nullptr;
};

// The main action of a step: white text on an accent gradient with a coloured shadow; gray and
// shadowless when disabled.
class PrimaryButton : public StyledButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);

protected:
    QMargins padding() const override { return PrimaryButtonStyle::padding; }
    QFont labelFont() const override;
    qreal pressedScale() const override { return PrimaryButtonStyle::pressedScale; }
    std::optional<Curve> pressCurve() const override { return PrimaryButtonStyle::pressCurve(); }
    void paintButton(QPainter& painter, const QRectF& rect) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShadow();
};

// Every other action: the label on the card colour with a hairline outline.
class SecondaryButton : public StyledButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& title, QWidget* parent = nullptr);

protected:
    QMargins padding() const override { return SecondaryButtonStyle::padding; }
    QFont labelFont() const override;
    qreal pressedScale() const override { return SecondaryButtonStyle::pressedScale; }
    std::optional<Curve> pressCurve() const override { return SecondaryButtonStyle::pressCurve(); }
    void paintButton(QPainter& painter, const QRectF& rect) override;
};

// One entry of a list of choices: a full-width row with a symbol, the title and a chevron, tinted
// with the accent while the pointer is over it.
class ChoiceButton : public StyledButton {
    Q_OBJECT
public:
    ChoiceButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QMargins padding() const override { return ChoiceButtonStyle::padding; }
    QFont labelFont() const override;
    qreal pressedScale() const override { return ChoiceButtonStyle::pressedScale; }
    std::optional<Curve> pressCurve() const override { return std::nullopt; }
    void paintButton(QPainter& painter, const QRectF& rect) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    bool hovering_ = false;
    AnimatedValue* hover_;
};

// Makes `button` the window's default action: Return (and Enter) press it while it is enabled and
// shown.
void makeDefaultAction(QAbstractButton* button);

} // namespace qf
