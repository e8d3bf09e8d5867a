#pragma once

#include "models/proxy_mode.h"

#include <QWidget>

class QVariantAnimation;

// Three equal segments on a grey track, "PAC", "全局" and "TUN". The
// current mode's segment is raised; moving it animates over 180 ms.
class ModeSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ModeSwitch(QWidget *parent = nullptr);

    void setMode(ProxyMode mode);
    ProxyMode mode() const { return mode_; }
    QRect segmentRect(ProxyMode mode) const;
    static QString label(ProxyMode mode);

    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped(ProxyMode mode);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool keyboardFocus_ = false;
    QRectF segment(qreal index) const;

    ProxyMode mode_ = ProxyMode::pac;
    qreal position_ = 0; // the raised segment's index, animated
    int pressed_ = -1;
    QVariantAnimation *slide_;
};
