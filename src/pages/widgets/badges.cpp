#include "pages/widgets/badges.h"

#include "pages/widgets/style.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

namespace {

// The translation context of the texts below.
struct NodeBadge {
    Q_DECLARE_TR_FUNCTIONS(NodeBadge)
};
constexpr qreal padding = 7;
constexpr qreal iconSide = 12;
constexpr qreal iconGap = 3;

QFont pillFont()
{
    return style::font(11, QFont::DemiBold);
}
} // namespace

qreal pillWidth(const PillLook &look)
{
    const qreal text = QFontMetricsF(pillFont()).horizontalAdvance(look.text);
    return padding * 2 + text + (look.icon ? iconSide + iconGap : 0);
}

void paintPill(QPainter &painter, const QRectF &rect, const PillLook &look)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.background);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    qreal x = rect.left() + padding;
    if (look.icon) {
        paintIcon(painter, *look.icon, QRectF(x, rect.center().y() - iconSide / 2, iconSide, iconSide),
                  look.foreground);
        x += iconSide + iconGap;
    }
    painter.setPen(look.foreground);
    painter.setFont(pillFont());
    painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     look.text);
    painter.restore();
}

std::optional<PillLook> latencyBadge(std::optional<int> latencyMs)
{
    if (!latencyMs)
        return std::nullopt;
    QColor color;
    QString text;
    if (*latencyMs == -1) {
        color = style::red;
        text = NodeBadge::tr("超时");
    } else {
        color = *latencyMs < 200 ? style::green : *latencyMs < 500 ? style::yellow : style::red;
        text = QString::number(*latencyMs) + QStringLiteral("ms");
    }
    return PillLook{text, color, style::alpha(color, 0.12), std::nullopt};
}

QString latencyKindMark(LatencyKind kind)
{
    return kind == LatencyKind::url ? QStringLiteral("URL") : QString();
}

QString latencyFailureText(LatencyFailure failure)
{
    switch (failure) {
    case LatencyFailure::refused:
        return NodeBadge::tr("服务器拒绝连接");
    case LatencyFailure::timedOut:
        return NodeBadge::tr("服务器无应答（超过 5 秒）");
    case LatencyFailure::unreachable:
        return NodeBadge::tr("无法到达服务器");
    case LatencyFailure::none:
        break;
    }
    return {};
}

namespace {
QFont markFont()
{
    return style::font(9, QFont::Bold);
}
} // namespace

qreal latencyKindMarkWidth(const QString &mark)
{
    return mark.isEmpty() ? 0 : QFontMetricsF(markFont()).horizontalAdvance(mark);
}

void paintLatencyKindMark(QPainter &painter, const QRectF &rect, const QString &mark, const QColor &color)
{
    if (mark.isEmpty())
        return;
    painter.save();
    painter.setFont(markFont());
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, mark);
    painter.restore();
}

PillLook typeBadge(bool premium)
{
    if (premium)
        return {NodeBadge::tr("付费"), style::amber, style::paleYellow, Icon::medal};
    return {NodeBadge::tr("免费"), style::secondaryText, style::track, Icon::globe};
}
