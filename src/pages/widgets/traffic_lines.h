#pragma once

#include "controllers/traffic_state.h"

#include <QWidget>

class QLabel;

// The live speeds ("↑ 12.3 KB/s  ↓ 1.2 MB/s") and the totals of the
// connection that is up; hidden while nothing is measured.
class TrafficLines : public QWidget {
    Q_OBJECT
public:
    TrafficLines(TrafficMeter &meter, QWidget *parent);

private:
    void render(const TrafficState &traffic);

    QLabel *speeds_;
    QLabel *totals_;
    StateHolder<TrafficState>::Subscription subscription_;
};
