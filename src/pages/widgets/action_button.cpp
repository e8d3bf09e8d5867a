#include "pages/widgets/action_button.h"

#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int iconSide = 18;
constexpr int frameMs = 16;
} // namespace

ActionButton::ActionButton(Icon icon, const QString &text, const QString &variant, QWidget *parent)
    : QPushButton(text, parent), icon_(icon), text_(text),
      color_(variant == QLatin1String("outlined") ? style::seed : QColor(Qt::white)), spinner_(new QTimer(this))
{
    setProperty("variant", variant);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(iconSide, iconSide));
    spinner_->setInterval(frameMs);
    connect(spinner_, &QTimer::timeout, this, [this] {
        phase_ += frameMs;
        showIcon();
    });
    showIcon();
}

void ActionButton::setBusy(bool busy, const QString &busyText)
{
    busy_ = busy;
    setEnabled(!busy);
    setText(busy ? busyText : text_);
    // From a third of a breath on, so that the first frame already shows an arc.
    phase_ = 600;
    if (busy)
        spinner_->start();
    else
        spinner_->stop();
    showIcon();
}

void ActionButton::showIcon()
{
    const qreal ratio = 2.0;
    if (!busy_) {
        QIcon icon(iconPixmap(icon_, color_, iconSide, ratio));
        icon.addPixmap(iconPixmap(icon_, color_ == Qt::white ? color_ : style::alpha(style::text, 0.38), iconSide, ratio),
                       QIcon::Disabled);
        setIcon(icon);
        return;
    }
    QPixmap frame(QSize(iconSide, iconSide) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    const QColor color = color_ == Qt::white ? color_ : style::alpha(style::text, 0.38);
    paintSpinner(painter, QRectF(2, 2, iconSide - 4, iconSide - 4), phase_, color, 2);
    painter.end();
    QIcon icon(frame);
    icon.addPixmap(frame, QIcon::Disabled);
    setIcon(icon);
}
