#include "pages/widgets/clickable_card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

ClickableCard::ClickableCard(QWidget *parent) : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void ClickableCard::setClickable(bool clickable)
{
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!clickable)
        setHovered(false);
}

void ClickableCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (clickable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

void ClickableCard::keyPressEvent(QKeyEvent *event)
{
    const bool activates = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (clickable_ && activates) {
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ClickableCard::enterEvent(QEnterEvent *event)
{
    setHovered(clickable_);
    QFrame::enterEvent(event);
}

void ClickableCard::leaveEvent(QEvent *event)
{
    setHovered(false);
    QFrame::leaveEvent(event);
}

void ClickableCard::setHovered(bool hovered)
{
    if (property("hovered").toBool() == hovered)
        return;
    setProperty("hovered", hovered);
    style()->unpolish(this);
    style()->polish(this);
}
