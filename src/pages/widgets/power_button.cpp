/*
 * Draws the round connect button and animates it between connection states. setConn records the
 * state, drives the spinner clock, the cursor and the accessible name, and on a real change starts
 * a fade. The fade's value callback blends disc_ and symbol_ from saved start colours towards the
 * targets and repaints. paintEvent reads only those shown colours plus conn_, hovered_ and the
 * focus flag, so every visible change goes through update().
 */
#include "pages/widgets/power_button.h"

#include "pages/widgets/icons.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"

#include <QFocusEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace {

// Linear blend per channel, alpha included: t = 0 gives from, t = 1 gives to, and t = 0.5 lands
// halfway, so a red channel of 0.2 towards 0.6 gives 0.4.
QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// White on the coloured discs of connected and connecting, dark grey on the grey disc of every
// other state.
QColor symbolColor(ConnState conn)
{
    return conn == ConnState::connected || conn == ConnState::connecting ? QColor(Qt::white) : style::darkGrey;
}

} // namespace

PowerButton::PowerButton(QWidget *parent)
    : QAbstractButton(parent), fade_(new QVariantAnimation(this)), spinner_(new SpinnerClock(this))
{
    setObjectName(QStringLiteral("powerButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // 160 + 2 × 18 = 196 pixels a side, leaving room for the glow around the disc.
    const int side = discDiameter + 2 * glowMargin;
    setFixedSize(side, side);
    // Start, target and shown colours agree from the outset, so nothing fades until the first real
    // change.
    disc_ = targetDisc_ = startDisc_ = discColor(conn_);
    symbol_ = targetSymbol_ = startSymbol_ = symbolColor(conn_);
    fade_->setDuration(250);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setEasingCurve(QEasingCurve::InOutCubic);
    // Each step blends from the saved start colours, never from the running disc_, so the shown
    // colour depends on t alone.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal t = value.toReal();
        disc_ = mix(startDisc_, targetDisc_, t);
        symbol_ = mix(startSymbol_, targetSymbol_, t);
        update();
    });
}

QColor PowerButton::discColor(ConnState conn)
{
    switch (conn) {
    case ConnState::connected:
        return style::green;
    case ConnState::connecting:
        return style::yellow;
    case ConnState::disconnected:
    case ConnState::error:
        break;
    }
    // Disconnected, error, and any value the switch does not name all fall back to light grey.
    return style::lightGrey;
}

void PowerButton::setConn(ConnState conn)
{
    const bool changed = conn != conn_;
    conn_ = conn;
    // These three run on every call, changed or not, so they stay in step with the state even when
    // it is set again.
    spinner_->setRunning(conn == ConnState::connecting);
    setCursor(conn == ConnState::connecting ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(conn == ConnState::connected ? tr("断开连接") : tr("开始连接"));
    if (!changed)
        return;
    // The fade starts from the colours on screen rather than the old target, so a change arriving
    // mid-fade continues from where it is instead of jumping.
    startDisc_ = disc_;
    startSymbol_ = symbol_;
    targetDisc_ = discColor(conn);
    targetSymbol_ = symbolColor(conn);
    // Stopping first makes start() begin again from 0 when a fade is already running.
    fade_->stop();
    fade_->start();
}

bool PowerButton::isSpinning() const
{
    return spinner_->isRunning();
}

QSize PowerButton::sizeHint() const
{
    return size();
}

bool PowerButton::hitButton(const QPoint &pos) const
{
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    // Only the disc counts, not the glow or the corners: in the 196-pixel widget the centre is
    // (98, 98), so a press at (178, 98) is 80 away, 6400 ≤ 6400, and hits, while (0, 0) gives
    // 19208 and misses.
    return d.x() * d.x() + d.y() * d.y() <= (discDiameter / 2.0) * (discDiameter / 2.0);
}

void PowerButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = discDiameter / 2.0;
    const qreal outer = radius + glowMargin;

    // The glow: the disc's colour at 30 % fading out around it.
    QRadialGradient glow(centre, outer);
    // 80 / 98 ≈ 0.82: the flat 30 % part lies under the disc, 12 % falls at about 0.90, and the
    // colour is gone at the outer radius of 98.
    const qreal edge = radius / outer;
    glow.setColorAt(0, style::alpha(disc_, 0.30));
    glow.setColorAt(edge, style::alpha(disc_, 0.30));
    glow.setColorAt(edge + (1 - edge) * 0.45, style::alpha(disc_, 0.12));
    glow.setColorAt(1, style::alpha(disc_, 0.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, outer, outer);

    QColor disc = disc_;
    // Hover darkens by about 5 % and a press by about 12 %; while connecting the disc keeps its
    // colour.
    if (conn_ != ConnState::connecting && (isDown() || hovered_))
        disc = disc.darker(isDown() ? 112 : 105);
    painter.setBrush(disc);
    painter.drawEllipse(centre, radius, radius);

    // The ring sits 3 pixels outside the disc.
    if (hasFocus() && keyboardFocus_) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style::alpha(style::seed, 0.6), 2));
        painter.drawEllipse(centre, radius + 3, radius + 3);
    }

    // The spinner takes the symbol's place, hence the early return.
    if (conn_ == ConnState::connecting) {
        const qreal ring = 64;
        paintSpinner(painter, QRectF(centre.x() - ring / 2, centre.y() - ring / 2, ring, ring), spinner_->phase(),
                     Qt::white, 5);
        return;
    }
    const qreal symbol = 64;
    paintIcon(painter, Icon::power, QRectF(centre.x() - symbol / 2, centre.y() - symbol / 2, symbol, symbol), symbol_);
}

void PowerButton::enterEvent(QEnterEvent *event)
{
    // hovered_ only changes the disc's shade in paintEvent.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PowerButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PowerButton::focusInEvent(QFocusEvent *event)
{
    // The focus ring is for keyboard users only.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}
