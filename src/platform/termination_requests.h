#pragma once

#include <QObject>

class QSocketNotifier;

// Requests from the system to end the program: SIGINT, SIGTERM and SIGHUP on
// Unix (Ctrl+C in a terminal, a service manager, a closed terminal). The
// signal handler only writes a byte to a socket; `requested` is emitted on
// the event loop. One instance at a time; where there are no such signals
// it never emits.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject *parent = nullptr);
    ~TerminationRequests() override;
    Q_DISABLE_COPY_MOVE(TerminationRequests)

Q_SIGNALS:
    void requested(int signal);

private:
    QSocketNotifier *notifier_ = nullptr;
};
