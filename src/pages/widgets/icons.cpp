#include "pages/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

QRectF circle(qreal cx, qreal cy, qreal r)
{
    return {cx - r, cy - r, 2 * r, 2 * r};
}

// An open arc of the circle, from `start` degrees (counter-clockwise from
// three o'clock) through `sweep` degrees.
QPainterPath arc(qreal cx, qreal cy, qreal r, qreal start, qreal sweep)
{
    QPainterPath path;
    path.arcMoveTo(circle(cx, cy, r), start);
    path.arcTo(circle(cx, cy, r), start, sweep);
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

QPainterPath gear()
{
    // Eight teeth: the outline alternates between the tooth tips and the root.
    QPainterPath path;
    const int teeth = 8;
    const qreal outer = 10.2, inner = 7.6;
    const qreal tipHalf = 0.21, rootHalf = 0.36; // half-widths in radians
    for (int i = 0; i < teeth; ++i) {
        const qreal a = 2 * std::numbers::pi * i / teeth;
        const qreal next = 2 * std::numbers::pi * (i + 1) / teeth;
        auto at = [](qreal r, qreal angle) { return QPointF(12 + r * std::cos(angle), 12 + r * std::sin(angle)); };
        if (i == 0)
            path.moveTo(at(inner, a - rootHalf));
        path.lineTo(at(outer, a - tipHalf));
        path.lineTo(at(outer, a + tipHalf));
        path.lineTo(at(inner, a + rootHalf));
        // Along the root circle to the next tooth.
        const qreal from = -(a + rootHalf) * 180 / std::numbers::pi;
        const qreal to = -(next - rootHalf) * 180 / std::numbers::pi;
        path.arcTo(circle(12, 12, inner), from, to - from);
    }
    path.closeSubpath();
    path.addEllipse(circle(12, 12, 3));
    return path;
}

QPainterPath scallopedBadge()
{
    QPainterPath path;
    const int bumps = 10;
    const int steps = 120;
    for (int i = 0; i <= steps; ++i) {
        const qreal t = 2 * std::numbers::pi * i / steps;
        const qreal r = 9.2 + 0.9 * std::cos(bumps * t);
        const QPointF p(12 + r * std::cos(t), 12 + r * std::sin(t));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// An open arc with an arrowhead where it ends (`sweep` > 0 runs
// counter-clockwise, as Qt counts angles).
void paintArcArrow(QPainter &painter, qreal cx, qreal cy, qreal r, qreal start, qreal sweep)
{
    painter.drawPath(arc(cx, cy, r, start, sweep));
    const qreal end = (start + sweep) * std::numbers::pi / 180;
    const QPointF tip(cx + r * std::cos(end), cy - r * std::sin(end));
    // The direction of travel at the end of the arc, in screen coordinates.
    const qreal turn = sweep > 0 ? 1 : -1;
    const QPointF ahead(-turn * std::sin(end), -turn * std::cos(end));
    const qreal head = 3.6;
    for (const qreal side : {-1.0, 1.0}) {
        const qreal a = std::atan2(ahead.y(), ahead.x()) + std::numbers::pi + side * 0.75;
        painter.drawLine(tip, tip + QPointF(head * std::cos(a), head * std::sin(a)));
    }
}

} // namespace

void paintIcon(QPainter &painter, Icon icon, const QRectF &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    switch (icon) {
    case Icon::power:
        pen.setWidthF(2.4);
        painter.setPen(pen);
        painter.drawPath(arc(12, 13, 8.2, 52, -284));
        painter.drawLine(QPointF(12, 2.8), QPointF(12, 11.5));
        break;
    case Icon::speedometer:
        painter.drawPath(arc(12, 14, 9.5, 212, -244));
        painter.drawLine(QPointF(12, 14), QPointF(16.2, 9.6));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(circle(12, 14, 1.7));
        break;
    case Icon::gear:
        pen.setWidthF(1.8);
        painter.setPen(pen);
        painter.drawPath(gear());
        break;
    case Icon::globe:
        painter.drawEllipse(circle(12, 12, 9.5));
        painter.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
        painter.drawEllipse(QRectF(7.6, 2.5, 8.8, 19));
        break;
    case Icon::refresh: {
        QPainterPath turn;
        turn.arcMoveTo(circle(12, 12, 8.6), 340);
        turn.arcTo(circle(12, 12, 8.6), 340, -292);
        turn.lineTo(21.6, 9.6);
        painter.drawPath(turn);
        painter.drawPath(polyline({{21.6, 3.8}, {21.6, 9.6}, {15.8, 9.6}}));
        break;
    }
    case Icon::login:
        painter.drawPath(polyline({{14.5, 3.5}, {18.5, 3.5}, {20.5, 5.5}, {20.5, 18.5}, {18.5, 20.5}, {14.5, 20.5}}));
        painter.drawPath(polyline({{10, 7.5}, {14.5, 12}, {10, 16.5}}));
        painter.drawLine(QPointF(14.5, 12), QPointF(3.5, 12));
        break;
    case Icon::verified:
        painter.drawPath(scallopedBadge());
        painter.drawPath(polyline({{8.3, 12.2}, {10.9, 14.8}, {15.9, 9.6}}));
        break;
    case Icon::warning: {
        QPainterPath triangle = polyline({{12, 3}, {21.5, 19.8}, {2.5, 19.8}});
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(12, 9.2), QPointF(12, 13.6));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(circle(12, 16.8, 1.25));
        break;
    }
    case Icon::chevronRight:
        painter.drawPath(polyline({{9, 5.5}, {15.5, 12}, {9, 18.5}}));
        break;
    case Icon::chevronDown:
        painter.drawPath(polyline({{6, 9}, {12, 15}, {18, 9}}));
        break;
    case Icon::medal:
        painter.drawEllipse(circle(12, 8.5, 6));
        painter.drawPath(polyline({{8.4, 13.3}, {7, 21.5}, {12, 18.8}, {17, 21.5}, {15.6, 13.3}}));
        break;
    case Icon::eye:
    case Icon::eyeOff: {
        QPainterPath outline;
        outline.moveTo(1.8, 12);
        outline.cubicTo(QPointF(4.8, 6.5), QPointF(8.2, 4.8), QPointF(12, 4.8));
        outline.cubicTo(QPointF(15.8, 4.8), QPointF(19.2, 6.5), QPointF(22.2, 12));
        outline.cubicTo(QPointF(19.2, 17.5), QPointF(15.8, 19.2), QPointF(12, 19.2));
        outline.cubicTo(QPointF(8.2, 19.2), QPointF(4.8, 17.5), QPointF(1.8, 12));
        painter.drawPath(outline);
        painter.drawEllipse(circle(12, 12, 3.2));
        if (icon == Icon::eyeOff)
            painter.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    }
    case Icon::lock:
        painter.drawRoundedRect(QRectF(4.5, 10.5, 15, 10.5), 2.2, 2.2);
    {
        QPainterPath shackle;
        shackle.moveTo(7.8, 10.5);
        shackle.lineTo(7.8, 7.5);
        shackle.arcTo(circle(12, 7.5, 4.2), 180, -180);
        shackle.lineTo(16.2, 10.5);
        painter.drawPath(shackle);
    }
        break;
    case Icon::personAdd:
        painter.drawEllipse(circle(9, 7.8, 3.9));
        painter.drawPath(arc(9, 21.5, 7, 180, -180));
        painter.drawLine(QPointF(19.5, 8), QPointF(19.5, 14));
        painter.drawLine(QPointF(16.5, 11), QPointF(22.5, 11));
        break;
    case Icon::person:
        painter.drawEllipse(circle(12, 7.8, 4));
        painter.drawPath(arc(12, 21.5, 7.5, 180, -180));
        break;
    case Icon::back:
        painter.drawLine(QPointF(19.5, 12), QPointF(4.8, 12));
        painter.drawPath(polyline({{11.5, 5}, {4.5, 12}, {11.5, 19}}));
        break;
    case Icon::check:
        painter.drawPath(polyline({{5, 12.5}, {9.8, 17.2}, {19, 7.5}}));
        break;
    case Icon::restore:
        // A turn back round a clock face.
        paintArcArrow(painter, 13, 12, 8.2, -90, 270);
        painter.drawPath(polyline({{13, 7.8}, {13, 12}, {15.8, 14.2}}));
        break;
    case Icon::sync:
        paintArcArrow(painter, 12, 12, 7.8, 160, -135);
        paintArcArrow(painter, 12, 12, 7.8, -20, -135);
        break;
    case Icon::save: {
        QPainterPath body = polyline({{4.5, 4}, {16.2, 4}, {20, 7.8}, {20, 20}, {4, 20}, {4, 4.5}});
        body.closeSubpath();
        painter.drawPath(body);
        painter.drawPath(polyline({{8, 4.2}, {8, 8.6}, {14.5, 8.6}, {14.5, 4.2}}));
        painter.drawEllipse(circle(12, 14.6, 2.5));
        break;
    }
    case Icon::devices:
        // A monitor with a phone in front of its right edge.
        painter.drawPath(polyline({{14, 15.5}, {3.8, 15.5}, {2.5, 14.2}, {2.5, 5.3}, {3.8, 4}, {18.2, 4}, {19.5, 5.3},
                                   {19.5, 7}}));
        painter.drawLine(QPointF(5.5, 19.5), QPointF(13.5, 19.5));
        painter.drawLine(QPointF(9, 15.5), QPointF(9, 19.5));
        painter.drawRoundedRect(QRectF(15.5, 9.5, 6.5, 11), 1.4, 1.4);
        break;
    case Icon::phone:
        painter.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.2, 2.2);
        painter.drawLine(QPointF(10.5, 18), QPointF(13.5, 18));
        break;
    case Icon::tablet:
        painter.drawRoundedRect(QRectF(3.5, 2.5, 17, 19), 2.2, 2.2);
        painter.drawLine(QPointF(10, 18), QPointF(14, 18));
        break;
    case Icon::computer:
        painter.drawRoundedRect(QRectF(2.5, 3.5, 19, 13), 1.8, 1.8);
        painter.drawLine(QPointF(12, 16.5), QPointF(12, 20.5));
        painter.drawLine(QPointF(7.5, 20.5), QPointF(16.5, 20.5));
        break;
    case Icon::cart:
        painter.drawPath(polyline({{2.5, 3.5}, {5.2, 3.5}, {7.6, 15}, {18.2, 15}, {20.8, 7}, {6.1, 7}}));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(circle(9, 19.3, 1.7));
        painter.drawEllipse(circle(17, 19.3, 1.7));
        break;
    case Icon::logout:
        painter.drawPath(polyline({{9.5, 3.5}, {5.5, 3.5}, {3.5, 5.5}, {3.5, 18.5}, {5.5, 20.5}, {9.5, 20.5}}));
        painter.drawPath(polyline({{15.5, 7.5}, {20, 12}, {15.5, 16.5}}));
        painter.drawLine(QPointF(20, 12), QPointF(9, 12));
        break;
    case Icon::cancel:
        painter.drawEllipse(circle(12, 12, 9.5));
        painter.drawLine(QPointF(8.8, 8.8), QPointF(15.2, 15.2));
        painter.drawLine(QPointF(15.2, 8.8), QPointF(8.8, 15.2));
        break;
    case Icon::error:
        painter.drawEllipse(circle(12, 12, 9.5));
        painter.drawLine(QPointF(12, 7.2), QPointF(12, 12.8));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(circle(12, 16.4, 1.25));
        break;
    case Icon::paste:
        // A clipboard: the board, open where the clip sits, and two lines of text.
        painter.drawPath(polyline({{8.5, 4.5}, {5, 4.5}, {5, 21}, {19, 21}, {19, 4.5}, {15.5, 4.5}}));
        painter.drawRoundedRect(QRectF(8.5, 2.5, 7, 4), 1.2, 1.2);
        painter.drawLine(QPointF(8.5, 11.5), QPointF(15.5, 11.5));
        painter.drawLine(QPointF(8.5, 15.5), QPointF(13, 15.5));
        break;
    case Icon::chevronUp:
        painter.drawPath(polyline({{6, 15}, {12, 9}, {18, 15}}));
        break;
    case Icon::add:
        painter.drawLine(QPointF(12, 5), QPointF(12, 19));
        painter.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case Icon::edit: {
        // A pencil lying from the lower left to the upper right.
        QPainterPath pencil = polyline({{4, 20}, {4.8, 15.6}, {15.6, 4.8}, {19.2, 8.4}, {8.4, 19.2}});
        pencil.closeSubpath();
        painter.drawPath(pencil);
        painter.drawLine(QPointF(13.2, 7.2), QPointF(16.8, 10.8));
        break;
    }
    case Icon::trash:
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter.drawPath(polyline({{9, 6.5}, {9, 3.8}, {15, 3.8}, {15, 6.5}}));
        painter.drawPath(polyline({{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}}));
        painter.drawLine(QPointF(10.2, 10.5), QPointF(10.2, 16.5));
        painter.drawLine(QPointF(13.8, 10.5), QPointF(13.8, 16.5));
        break;
    }
    painter.restore();
}

QPixmap iconPixmap(Icon icon, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, icon, QRectF(0, 0, size, size), color);
    return pixmap;
}
