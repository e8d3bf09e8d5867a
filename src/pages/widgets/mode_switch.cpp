#include "pages/widgets/mode_switch.h"

#include "pages/widgets/style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <array>

namespace {
constexpr std::array modes{ProxyMode::pac, ProxyMode::global, ProxyMode::tun};
constexpr qreal inset = 4;

int indexOf(ProxyMode mode)
{
    return int(std::find(modes.begin(), modes.end(), mode) - modes.begin());
}
} // namespace

ModeSwitch::ModeSwitch(QWidget *parent) : QWidget(parent), slide_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("modeSwitch"));
    setFixedHeight(46);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("代理模式"));
    slide_->setDuration(180);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        position_ = value.toReal();
        update();
    });
}

QString ModeSwitch::label(ProxyMode mode)
{
    switch (mode) {
    // The technical names, as the tray and the settings screen call them.
    case ProxyMode::pac:
        return QStringLiteral("PAC");
    case ProxyMode::global:
        return tr("全局");
    case ProxyMode::tun:
        return QStringLiteral("TUN");
    }
    return {};
}

void ModeSwitch::setMode(ProxyMode mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    slide_->stop();
    slide_->setStartValue(position_);
    slide_->setEndValue(qreal(indexOf(mode)));
    slide_->start();
}

QSize ModeSwitch::sizeHint() const
{
    return {300, 46};
}

QRectF ModeSwitch::segment(qreal index) const
{
    const qreal width = (this->width() - 2 * inset) / qreal(modes.size());
    return {inset + index * width, inset, width, height() - 2 * inset};
}

QRect ModeSwitch::segmentRect(ProxyMode mode) const
{
    return segment(indexOf(mode)).toAlignedRect();
}

void ModeSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::track);
    painter.drawRoundedRect(track, radius, radius);

    // The raised segment with a light shadow under it.
    const QRectF thumb = segment(position_);
    const qreal thumbRadius = thumb.height() / 2;
    for (int i = 3; i >= 1; --i) {
        painter.setBrush(QColor(60, 64, 67, 10 + 6 * (3 - i)));
        painter.drawRoundedRect(thumb.adjusted(-i * 0.5, -i * 0.3 + 1, i * 0.5, i * 0.5 + 1), thumbRadius + i * 0.5,
                                thumbRadius + i * 0.5);
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(thumb, thumbRadius, thumbRadius);
    if (hasFocus() && keyboardFocus_) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style::alpha(style::seed, 0.55), 1.5));
        painter.drawRoundedRect(thumb, thumbRadius, thumbRadius);
    }

    for (std::size_t i = 0; i < modes.size(); ++i) {
        const bool current = modes[i] == mode_;
        // The text darkens as the raised segment arrives under it.
        const qreal closeness = std::clamp(1 - std::abs(position_ - qreal(i)), 0.0, 1.0);
        const QColor from = style::secondaryText, to = style::text;
        const QColor color = QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * closeness),
                                              float(from.greenF() + (to.greenF() - from.greenF()) * closeness),
                                              float(from.blueF() + (to.blueF() - from.blueF()) * closeness));
        painter.setPen(color);
        painter.setFont(style::font(14, current ? QFont::DemiBold : QFont::Medium));
        painter.drawText(segment(qreal(i)), Qt::AlignCenter, label(modes[i]));
    }
}

void ModeSwitch::mousePressEvent(QMouseEvent *event)
{
    pressed_ = -1;
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (segment(qreal(i)).contains(event->position()))
            pressed_ = int(i);
}

void ModeSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = std::exchange(pressed_, -1);
    if (pressed >= 0 && segment(pressed).contains(event->position()))
        Q_EMIT tapped(modes[std::size_t(pressed)]);
}

void ModeSwitch::keyPressEvent(QKeyEvent *event)
{
    const int current = indexOf(mode_);
    if (event->key() == Qt::Key_Left && current > 0)
        Q_EMIT tapped(modes[std::size_t(current - 1)]);
    else if (event->key() == Qt::Key_Right && current + 1 < int(modes.size()))
        Q_EMIT tapped(modes[std::size_t(current + 1)]);
    else
        QWidget::keyPressEvent(event);
}

void ModeSwitch::focusInEvent(QFocusEvent *event)
{
    // The focus ring is for keyboard users only.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(event);
}
