#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

// Line icons drawn on a 24-unit grid with round strokes, so they stay crisp at
// every size and take any colour.
enum class Icon {
    power,
    speedometer,
    gear,
    globe,
    refresh,
    login,
    verified,
    warning,
    chevronRight,
    chevronDown,
    medal,
    eye,
    eyeOff,
    lock,
    personAdd,
    person,
    back,
    check,
    restore,
    sync,
    save,
    devices,
    phone,
    tablet,
    computer,
    cart,
    logout,
    cancel,
    error,
    paste,
    chevronUp,
    add,
    edit,
    trash,
};

// Draws `icon` into `rect` (ideally square) in `color`.
void paintIcon(QPainter &painter, Icon icon, const QRectF &rect, const QColor &color);

// The icon as a pixmap of `size` logical pixels at the given pixel ratio.
QPixmap iconPixmap(Icon icon, const QColor &color, int size, qreal devicePixelRatio = 2.0);
