#pragma once

#include "pages/widgets/icons.h"

#include <QAbstractButton>
#include <QColor>

class SpinnerClock;

// A round, flat button showing one icon; a soft circle appears under the
// pointer. While busy it shows a small spinner instead of the icon.
class IconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy WRITE setBusy)
public:
    IconButton(Icon icon, const QString &toolTip, QWidget *parent = nullptr, int size = 40, int iconSize = 22);

    void setIcon(Icon icon);
    Icon icon() const { return icon_; }
    void setColor(const QColor &color);
    void setBusy(bool busy);
    bool isBusy() const;

    QSize sizeHint() const override;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool keyboardFocus_ = false;
    Icon icon_;
    QColor color_;
    int size_;
    int iconSize_;
    bool hovered_ = false;
    SpinnerClock *spinner_;
};

// A filled disc with an icon in its middle.
class CircleBadge : public QWidget {
    Q_OBJECT
public:
    CircleBadge(Icon icon, QColor background, QColor foreground, int size, QWidget *parent = nullptr);
    void setLook(Icon icon, QColor background, QColor foreground);
    Icon icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon icon_;
    QColor background_;
    QColor foreground_;
};
