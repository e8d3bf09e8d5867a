#pragma once

#include "pages/widgets/icons.h"

#include <QPushButton>

class QTimer;

// A rounded button with a line icon before its text, in one of the style
// sheet's variants ("blue", "green", "outlined"). While busy it is disabled,
// a small spinner takes the icon's place and it says what it is doing.
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    ActionButton(Icon icon, const QString &text, const QString &variant, QWidget *parent = nullptr);

    void setBusy(bool busy, const QString &busyText);
    bool isBusy() const { return busy_; }

private:
    void showIcon();

    Icon icon_;
    QString text_;
    QColor color_;
    bool busy_ = false;
    qint64 phase_ = 0;
    QTimer *spinner_;
};
