#include "pages/widgets/icon_button.h"

#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"

#include <QFocusEvent>
#include <QPainter>

IconButton::IconButton(Icon icon, const QString &toolTip, QWidget *parent, int size, int iconSize)
    : QAbstractButton(parent), icon_(icon), color_(style::secondaryText), size_(size), iconSize_(iconSize),
      spinner_(new SpinnerClock(this))
{
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(size, size);
}

void IconButton::setIcon(Icon icon)
{
    icon_ = icon;
    update();
}

void IconButton::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void IconButton::setBusy(bool busy)
{
    if (busy == isBusy())
        return;
    spinner_->setRunning(busy);
    update();
}

bool IconButton::isBusy() const
{
    return spinner_->isRunning();
}

QSize IconButton::sizeHint() const
{
    return {size_, size_};
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (isEnabled() && (hovered_ || isDown()) && !isBusy()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? style::lightGrey : style::hover);
        painter.drawEllipse(bounds.adjusted(2, 2, -2, -2));
    }
    if (hasFocus() && keyboardFocus_) {
        painter.setPen(QPen(style::alpha(style::seed, 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(2, 2, -2, -2));
    }
    const qreal side = iconSize_;
    const QRectF iconRect((width() - side) / 2, (height() - side) / 2, side, side);
    if (isBusy()) {
        const qreal ring = side * 0.8;
        paintSpinner(painter, QRectF((width() - ring) / 2, (height() - ring) / 2, ring, ring), spinner_->phase(),
                     style::seed, 2.2);
        return;
    }
    const QColor color = isEnabled() ? color_ : style::alpha(color_, 0.38);
    paintIcon(painter, icon_, iconRect, color);
}

void IconButton::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

CircleBadge::CircleBadge(Icon icon, QColor background, QColor foreground, int size, QWidget *parent)
    : QWidget(parent), icon_(icon), background_(background), foreground_(foreground)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CircleBadge::setLook(Icon icon, QColor background, QColor foreground)
{
    icon_ = icon;
    background_ = background;
    foreground_ = foreground;
    update();
}

void CircleBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background_);
    painter.drawEllipse(QRectF(rect()));
    const qreal side = width() * 0.52;
    paintIcon(painter, icon_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), foreground_);
}

void IconButton::focusInEvent(QFocusEvent *event)
{
    // The focus ring is for keyboard users only.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}
