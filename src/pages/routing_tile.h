#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QComboBox;
class QLabel;
class RoutingController;
class ToggleSwitch;

// Which traffic goes through the node ("分流": everything, all but mainland
// China's, or only the listed sites), and whether Tarvo connects at start.
// Each choice is stored at once and reaches a connection that is up.
class RoutingTile : public QWidget {
    Q_OBJECT
public:
    explicit RoutingTile(RoutingController &routing, QWidget *parent = nullptr);

    QCoro::Task<void> _choose(int index);
    QCoro::Task<void> _toggleConnectAtStart(bool on);

private:
    void render();

    RoutingController &routing_;
    QComboBox *choice_;
    QLabel *explanation_;
    ToggleSwitch *connectAtStart_;
};
