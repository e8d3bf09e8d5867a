#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QTimer;

// Draws one frame of the indeterminate progress ring: an arc that grows and
// shrinks while it turns. `phase` is in milliseconds of the animation.
void paintSpinner(QPainter &painter, const QRectF &rect, qint64 phase, const QColor &color, qreal lineWidth);

// A small indeterminate progress ring. It animates only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter, QColor color, QWidget *parent = nullptr);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor color_;
    QTimer *timer_;
    qint64 phase_ = 0;
};

// A view holding nothing but a spinner in its middle, for a screen that waits.
QWidget *makeWaitingView(QWidget *parent);

// Drives a spinner painted by another widget: ticks while running.
class SpinnerClock : public QObject {
    Q_OBJECT
public:
    explicit SpinnerClock(QWidget *target);
    void setRunning(bool running);
    bool isRunning() const;
    qint64 phase() const { return phase_; }

private:
    QTimer *timer_;
    qint64 phase_ = 0;
};
