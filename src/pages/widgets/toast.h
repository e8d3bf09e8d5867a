#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class QTimer;
class QWidget;
class ToastView;

enum class ToastKind { info, success, error };

// The toast messages of one window: one at a time, floating above the bottom
// edge. A toast shown replaces the one on display; a toast queued waits until
// the display is free.
class Toaster : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds infoDuration{2000};
    static constexpr std::chrono::milliseconds errorDuration{4000};

    // The toaster of the window that `widget` belongs to (made on first use).
    static Toaster &of(QWidget *widget);

    void show(const QString &text, ToastKind kind, std::chrono::milliseconds duration);
    void enqueue(const QString &text, ToastKind kind, std::chrono::milliseconds duration);
    // Ends the toast on display; the next queued one follows.
    void hide();

    bool isShowing() const;
    QString text() const;
    ToastKind kind() const { return kind_; }

Q_SIGNALS:
    // Every toast put on display, in order.
    void shown(const QString &text, ToastKind kind);

private:
    struct Pending {
        QString text;
        ToastKind kind;
        std::chrono::milliseconds duration;
    };

    explicit Toaster(QWidget *window);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void display(const Pending &toast);
    void dismiss();
    void place();

    QWidget *window_;
    QPointer<ToastView> view_;
    QTimer *timer_;
    ToastKind kind_ = ToastKind::info;
    QList<Pending> queue_;
};
