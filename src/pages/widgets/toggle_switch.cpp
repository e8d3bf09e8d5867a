/*
 * Draws an on/off switch whose knob and track colour follow position_, a value from 0 to 1 that a
 * 150 ms animation moves toward the state given to setOn. Clicking emits toggleRequested with the
 * opposite state and leaves on_ unchanged.
 */
#include "pages/widgets/toggle_switch.h"

#include "pages/widgets/style.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int trackWidth = 44;
constexpr int trackHeight = 24;
constexpr int knobMargin = 3;
const QColor offTrack{0xBD, 0xC1, 0xC6};
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent), slide_(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    slide_->setDuration(150);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        position_ = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT toggleRequested(!on_); });
}

void ToggleSwitch::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    slide_->stop();
    // Starting from position_ rather than the old end lets a slide interrupted midway turn back
    // smoothly. A hidden switch jumps straight to its end.
    if (isVisible()) {
        slide_->setStartValue(position_);
        slide_->setEndValue(on ? 1.0 : 0.0);
        slide_->start();
    } else {
        position_ = on ? 1 : 0;
        update();
    }
}

QSize ToggleSwitch::sizeHint() const
{
    // The 4 extra pixels leave room for the focus ring, which is drawn 1.5 pixels outside the
    // track with a 2-pixel pen.
    return {trackWidth + 4, trackHeight + 4};
}

void ToggleSwitch::focusInEvent(QFocusEvent *event)
{
    // Only Tab or Backtab counts, so the ring marks keyboard focus and not focus gained any other
    // way.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QRectF track((width() - trackWidth) / 2.0, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const auto mix = [this](const QColor &from, const QColor &to) {
        // A linear blend by position_: at 0.5 the track sits halfway between the grey and the
        // green.
        return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * position_,
                                from.greenF() + (to.greenF() - from.greenF()) * position_,
                                from.blueF() + (to.blueF() - from.blueF()) * position_);
    };
    if (hasFocus() && keyboardFocus_) {
        painter.setPen(QPen(style::alpha(style::seed, 0.5), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), trackHeight / 2.0 + 1.5, trackHeight / 2.0 + 1.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(offTrack, style::buttonGreen));
    painter.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);

    const qreal knob = trackHeight - 2 * knobMargin;
    // With these constants, knob is 24 − 6 = 18 and travel is 44 − 6 − 18 = 20, so at position 0.5
    // the knob's left edge is 13 pixels into the track.
    const qreal travel = trackWidth - 2 * knobMargin - knob;
    const QRectF knobRect(track.left() + knobMargin + travel * position_, track.top() + knobMargin, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    // A faint black ellipse, a little lower and larger than the knob, serves as its shadow.
    painter.drawEllipse(knobRect.translated(0, 0.8).adjusted(-0.3, -0.3, 0.3, 0.3));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}
