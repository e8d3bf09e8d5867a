#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class ClickableCard;
class QComboBox;
class QLabel;
class RoutingController;
class ToggleSwitch;

// Which traffic goes through the node ("分流": everything, all but mainland
// China's, or only the listed sites), the way to the user's own rules, and
// whether Tarvo connects at start. Each choice is stored at once and reaches
// a connection that is up.
class RoutingTile : public QWidget {
    Q_OBJECT
public:
    explicit RoutingTile(RoutingController &routing, QWidget *parent = nullptr);

    QCoro::Task<void> _choose(int index);
    QCoro::Task<void> _toggleConnectAtStart(bool on);

private:
    void render();
    void openRules();

    RoutingController &routing_;
    QComboBox *choice_;
    QLabel *explanation_;
    ClickableCard *rulesEntry_;
    QLabel *rulesCount_;
    ToggleSwitch *connectAtStart_;
};
