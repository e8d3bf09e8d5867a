/*
 * Shows two centred lines, speeds and totals, formatted from the traffic meter's state, and hides
 * itself whenever that state is not measuring.
 */
#include "pages/widgets/traffic_lines.h"

#include "pages/traffic_format.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QLabel>
#include <QVBoxLayout>

TrafficLines::TrafficLines(TrafficMeter &meter, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("trafficLines"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);
    speeds_ = plainLabel(this);
    speeds_->setObjectName(QStringLiteral("speedLine"));
    speeds_->setAlignment(Qt::AlignCenter);
    speeds_->setFont(style::font(13, QFont::Medium));
    speeds_->setStyleSheet(style::labelSheet(style::secondaryText));
    totals_ = plainLabel(this);
    totals_->setObjectName(QStringLiteral("trafficTotals"));
    totals_->setAlignment(Qt::AlignCenter);
    totals_->setFont(style::font(11));
    totals_->setStyleSheet(style::labelSheet(style::mutedText));
    layout->addWidget(speeds_);
    layout->addWidget(totals_);
    // The widget is drawn once from the current state, so it is correct before the first change
    // arrives. The subscription, kept as a member, then redraws it on each change using only the
    // new state.
    render(meter.state());
    subscription_ = meter.subscribe([this](const TrafficState &, const TrafficState &current) { render(current); });
}

void TrafficLines::render(const TrafficState &traffic)
{
    setVisible(traffic.measuring);
    // While hidden, the labels keep their old text; the call that shows the widget again rewrites
    // them.
    if (!traffic.measuring)
        return;
    speeds_->setText(speedLine(traffic));
    totals_->setText(totalsLine(traffic));
}
