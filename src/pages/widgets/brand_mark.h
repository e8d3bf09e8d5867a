#pragma once

#include <QRectF>

class QPainter;

// The application's mark: a blue rounded square with a white "T". The tray
// icon is drawn from it too (tools/tray_icon).
void paintBrandMark(QPainter &painter, const QRectF &rect);
