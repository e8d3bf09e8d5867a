/*
 * OverlayDialog draws a modal-looking dialog inside the host's window: a translucent scrim widget
 * sized to the window, with a card frame centred on it. Callers fill cardLayout() and addAction(),
 * then call open(). place() recomputes the card size and position whenever the window resizes or,
 * while open, the card's layout changes. done() runs only once: it hides the dialog, emits
 * finished, then schedules deletion.
 */
#include "pages/widgets/overlay_dialog.h"

#include "pages/widgets/style.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// Parented to the host's top-level window, so the scrim covers all of it.
OverlayDialog::OverlayDialog(QWidget *host, int cardWidth) : QWidget(host->window()), cardWidth_(cardWidth)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("dialogCard"));
    card_->setAttribute(Qt::WA_StyledBackground);
    auto *shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 60));
    card_->setGraphicsEffect(shadow);
    cardLayout_ = new QVBoxLayout(card_);
    cardLayout_->setContentsMargins(24, 24, 24, 20);
    cardLayout_->setSpacing(14);
    // Window resizes and, while open, card layout requests both lead to place().
    parentWidget()->installEventFilter(this);
    card_->installEventFilter(this);
    hide();
}

QPushButton *OverlayDialog::addAction(const QString &text, const QString &name, const QString &variant)
{
    if (!actions_) {
        actions_ = new QHBoxLayout;
        actions_->setSpacing(8);
        // The leading stretch pushes the buttons to the right in the order added.
        actions_->addStretch();
        cardLayout_->addLayout(actions_);
    }
    auto *button = new QPushButton(text, card_);
    button->setObjectName(name);
    button->setProperty("variant", variant);
    button->setCursor(Qt::PointingHandCursor);
    actions_->addWidget(button);
    return button;
}

void OverlayDialog::open()
{
    open_ = true;
    place();
    show();
    raise();
    // The overlay takes focus first, so Escape reaches keyPressEvent even when the card has
    // nothing focusable.
    setFocus();
    // Focus the first field or button of the card.
    if (QWidget *first = card_->nextInFocusChain(); first && card_->isAncestorOf(first))
        first->setFocus();
}

void OverlayDialog::done(int result)
{
    // A repeat call returns here, so finished is emitted once.
    if (closed_)
        return;
    closed_ = true;
    open_ = false;
    hide();
    Q_EMIT finished(result);
    // Deletion is deferred, so the widget still exists for finished's listeners.
    deleteLater();
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x20, 0x21, 0x24, 105));
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (closesOnScrimClick_ && !card_->geometry().contains(event->position().toPoint()))
        done(0);
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Swallowed either way: the screen under the dialog must not see it.
        if (closesOnEscape_)
            done(0);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == parentWidget() && event->type() == QEvent::Resize)
        || (watched == card_ && event->type() == QEvent::LayoutRequest && open_))
        place();
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::place()
{
    setGeometry(parentWidget()->rect());
    // The card keeps 16px from each side. For example, a 300px window gives a 268px card even when
    // cardWidth_ is 360.
    const int width = std::min(cardWidth_, this->width() - 32);
    card_->setFixedWidth(width);
    // With the width fixed, adjustSize lets the height hint follow the wrapped content.
    card_->adjustSize();
    // The height is capped to leave 16px above and below, and the card is then centred.
    const int height = std::min(card_->sizeHint().height(), this->height() - 32);
    card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}
