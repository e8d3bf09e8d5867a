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
// edge. A new toast replaces the one on display, or waits its turn behind it.
class Toaster : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds infoDuration{2000};
    static constexpr std::chrono::milliseconds errorDuration{4000};

    // The toaster of the window that `widget` belongs to (made on first use).
    static Toaster &of(QWidget *widget);

    void show(const QString &text, ToastKind kind, std::chrono::milliseconds duration);
    // Shows the toast once the one on display and those queued earlier have
    // had their time (at once when none is shown).
    void queue(const QString &text, ToastKind kind, std::chrono::milliseconds duration);
    // Takes the toast on display down; the next queued one follows.
    void hide();

    bool isShowing() const;
    QString text() const;
    ToastKind kind() const { return kind_; }

Q_SIGNALS:
    // Every toast put on display, in order.
    void shown(const QString &text, ToastKind kind);

private:
    explicit Toaster(QWidget *window);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void place();
    void takeDown();

    struct Waiting {
        QString text;
        ToastKind kind = ToastKind::info;
        std::chrono::milliseconds duration{};
    };
    QList<Waiting> waiting_;
    QWidget *window_;
    QPointer<ToastView> view_;
    QTimer *timer_;
    ToastKind kind_ = ToastKind::info;
};
