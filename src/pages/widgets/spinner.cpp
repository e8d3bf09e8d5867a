/*
 * Draws and times the indeterminate progress ring. paintSpinner is a pure function of a phase in
 * milliseconds. Spinner owns a 16 ms timer that advances its own phase while shown and paints
 * itself. SpinnerClock keeps a phase for another widget, which calls paintSpinner from its own
 * paintEvent.
 */
#include "pages/widgets/spinner.h"

#include "pages/widgets/style.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace {
constexpr int frameMs = 16;
}

void paintSpinner(QPainter &painter, const QRectF &rect, qint64 phase, const QColor &color, qreal lineWidth)
{
    // save and restore leave the caller's painter exactly as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // One full turn every 1.4 s; the arc breathes between 30 and 270 degrees.
    const qreal turn = qreal(phase % 1400) / 1400.0 * 360.0;
    // Example at phase 700: turn = 180°, breath = (1 − cos(2π·700/1800)) / 2 ≈ 0.88, span ≈ 242°.
    // Because 1400 and 1800 differ, the shape repeats only every 12600 ms.
    const qreal breath = (1 - std::cos(2 * std::numbers::pi * qreal(phase % 1800) / 1800.0)) / 2;
    const qreal span = 30 + 240 * breath;
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Inset by half the pen width so the stroke stays inside rect.
    const QRectF ring = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    // Qt angles are sixteenths of a degree, counter-clockwise from 3 o'clock: 90 − turn starts at
    // 12 o'clock and moves clockwise, and the negative span draws clockwise too.
    painter.drawArc(ring, int((90 - turn) * 16), int(-span * 16));
    painter.restore();
}

Spinner::Spinner(int diameter, QColor color, QWidget *parent)
    : QWidget(parent), color_(color), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(diameter, diameter);
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(frameMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ += frameMs;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A 36-pixel spinner gets a 4-pixel line; small ones never go below 2.
    const qreal lineWidth = std::max(2.0, width() / 9.0);
    paintSpinner(painter, QRectF(rect()), phase_, color_, lineWidth);
}

void Spinner::showEvent(QShowEvent *)
{
    // The phase is kept while hidden, so the ring resumes where it stopped.
    timer_->start();
}

void Spinner::hideEvent(QHideEvent *)
{
    timer_->stop();
}

QWidget *makeWaitingView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    layout->addWidget(new Spinner(36, style::seed, view), 0, Qt::AlignCenter);
    return view;
}

SpinnerClock::SpinnerClock(QWidget *target) : QObject(target), timer_(new QTimer(this))
{
    timer_->setInterval(frameMs);
    // The timer is a child of the clock, the clock a child of target, and target is the
    // connection's context, so nothing ticks after target is gone.
    connect(timer_, &QTimer::timeout, target, [this, target] {
        phase_ += frameMs;
        target->update();
    });
}

void SpinnerClock::setRunning(bool running)
{
    // An active timer is left alone, so repeated calls don't restart its interval.
    if (running && !timer_->isActive())
        timer_->start();
    else if (!running)
        timer_->stop();
}

bool SpinnerClock::isRunning() const
{
    return timer_->isActive();
}
