#pragma once

#include "models/node.h"
#include "pages/widgets/icons.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

// A small rounded label: coloured text, optionally after an icon, on a tint.
struct PillLook {
    QString text;
    QColor foreground;
    QColor background;
    std::optional<Icon> icon;
};

qreal pillWidth(const PillLook &look);
constexpr qreal pillHeight = 20;
void paintPill(QPainter &painter, const QRectF &rect, const PillLook &look);

// The latency of a node: nothing when never measured; "超时" in red after a
// failed probe; otherwise milliseconds, green below 200, yellow below 500,
// red from 500 up; the colour's text on a 12 % tint of it.
std::optional<PillLook> latencyBadge(std::optional<int> latencyMs);

// How a latency was measured, as a small mark beside its badge in the
// badge's colour: "URL" for one measured through the core, empty for a TCP
// connect.
QString latencyKindMark(LatencyKind kind);
// Why a latency test failed, for a tool tip over its badge; empty when unknown.
QString latencyFailureText(LatencyFailure failure);
// The mark's width; 0 for an empty one.
qreal latencyKindMarkWidth(const QString &mark);
void paintLatencyKindMark(QPainter &painter, const QRectF &rect, const QString &mark, const QColor &color);

// "付费" with a medal, amber on pale yellow, for premium nodes; "免费" with a
// globe, grey on light grey, for every other node.
PillLook typeBadge(bool premium);
