#include "pages/widgets/brand_mark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

void paintBrandMark(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);

    QLinearGradient fill(square.topLeft(), square.bottomRight());
    fill.setColorAt(0, QColor(0x4C, 0x8D, 0xF6));
    fill.setColorAt(1, QColor(0x17, 0x5F, 0xD0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = side * 0.26;
    painter.drawRoundedRect(square, radius, radius);

    // The "T": a bar and a stem with round ends; the stem leans into a
    // forward tick at its foot, the way a route turns onward.
    const auto at = [&](qreal x, qreal y) { return QPointF(square.left() + x * side, square.top() + y * side); };
    QPen pen(Qt::white, side * 0.135, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(at(0.27, 0.31), at(0.73, 0.31));
    QPainterPath stem;
    stem.moveTo(at(0.5, 0.31));
    stem.lineTo(at(0.5, 0.62));
    stem.quadTo(at(0.5, 0.74), at(0.63, 0.74));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stem);
    painter.restore();
}
