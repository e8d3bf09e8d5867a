/*
 * Pill is a fixed-size widget that shows one PillLook, sized and painted by the shared pill
 * helpers and named for accessibility by its text.
 */
#include "pages/widgets/pill.h"

#include <QPainter>

#include <cmath>

Pill::Pill(PillLook look, QWidget *parent) : QWidget(parent), look_(std::move(look))
{
    setObjectName(QStringLiteral("pill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(look_.text);
}

QSize Pill::sizeHint() const
{
    return {int(std::ceil(pillWidth(look_))), int(pillHeight)};
}

void Pill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintPill(painter, QRectF(rect()), look_);
}
