#pragma once

#include "controllers/app_controller.h"

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;
class SpinnerClock;

// The big round connect button: a 160-pixel disc with a power symbol, a soft
// glow of its colour, and a spinning ring instead of the symbol while
// connecting. Colour changes animate over 250 ms.
class PowerButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool spinning READ isSpinning)
    Q_PROPERTY(QColor discColor READ targetDiscColor)
public:
    static constexpr int discDiameter = 160;
    static constexpr int glowMargin = 18;

    explicit PowerButton(QWidget *parent = nullptr);

    void setConn(ConnState conn);
    ConnState conn() const { return conn_; }
    bool isSpinning() const;
    QColor targetDiscColor() const { return targetDisc_; }
    // The colour on screen, which reaches the target when the fade ends.
    QColor shownDiscColor() const { return disc_; }

    static QColor discColor(ConnState conn);

    QSize sizeHint() const override;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool keyboardFocus_ = false;
    ConnState conn_ = ConnState::disconnected;
    QColor disc_;
    QColor symbol_;
    QColor targetDisc_;
    QColor startDisc_;
    QColor startSymbol_;
    QColor targetSymbol_;
    QVariantAnimation *fade_;
    SpinnerClock *spinner_;
    bool hovered_ = false;
};
