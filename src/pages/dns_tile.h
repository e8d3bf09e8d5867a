#pragma once

#include "models/routing_choice.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class ActionButton;
class QLabel;
class QLineEdit;
class QPushButton;
class RoutingController;

// Where the core resolves names: the remote server for names that go
// through the node, the local one for direct names (empty: the system's).
// Each field is checked as it is typed; a choice with a problem is shown
// under its field and never stored. "恢复默认" stores a field's default at once.
class DnsTile : public QWidget {
    Q_OBJECT
public:
    explicit DnsTile(RoutingController &routing, QWidget *parent = nullptr);

    QCoro::Task<void> _save();
    QCoro::Task<void> _restoreRemote();
    QCoro::Task<void> _restoreLocal();

private:
    DnsChoice typedChoice() const;
    // Shows the problem of each field under it; whether there was none.
    bool showProblems();
    QCoro::Task<void> store(DnsChoice choice, QString doneText);
    void setBusy(bool busy);

    RoutingController &routing_;
    QLineEdit *remote_;
    QLabel *remoteError_;
    QPushButton *restoreRemote_;
    QLineEdit *local_;
    QLabel *localError_;
    QPushButton *restoreLocal_;
    ActionButton *save_;
};
