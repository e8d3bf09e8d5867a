#pragma once

#include <QAbstractButton>

class QVariantAnimation;

// An on/off switch: a knob on a rounded track, green when on. A click does
// not move it: it asks for the other position, and the owner moves it with
// setOn once the change has been made.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn)
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);
    // Where the knob is drawn: 0 at the left end, 1 at the right; it slides
    // there after setOn.
    qreal knobPosition() const { return position_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void toggleRequested(bool on);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool on_ = false;
    bool keyboardFocus_ = false;
    qreal position_ = 0;
    QVariantAnimation *slide_;
};
