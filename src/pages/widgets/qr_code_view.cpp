/*
 * Turns a text into a QR code and draws it. setText stores the text and encodes it at once into
 * modules_, a grayscale image with one pixel per module and the quiet zone included. paintEvent
 * draws the box, then scales that image by a whole number of device pixels per module, or shows a
 * message when the text did not fit.
 */
#include "pages/widgets/qr_code_view.h"

#include "pages/widgets/style.h"

#include <QPainter>

#include <qrcodegen.hpp>

#include <cmath>
#include <optional>

namespace {

constexpr int boxPadding = 6;
constexpr qreal boxRadius = 12;

// Level L exactly: the encoder would otherwise raise the level whenever the
// text still fits the same version.
QImage encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::optional<qrcodegen::QrCode> code;
    try {
        const std::vector<qrcodegen::QrSegment> segments = qrcodegen::QrSegment::makeSegments(utf8.constData());
        code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
                                                 qrcodegen::QrCode::MAX_VERSION, -1, false);
    } catch (const qrcodegen::data_too_long &) {
        // Too long even for the largest version: the null image tells paintEvent and symbolSize
        // that there is no code.
        return {};
    }
    // A version 1 code is 21 modules, so the image is 21 + 2 × 4 = 29 pixels a side.
    const int side = code->getSize() + 2 * QrCodeView::quietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < code->getSize(); ++y)
        for (int x = 0; x < code->getSize(); ++x)
            if (code->getModule(x, y))
                image.setPixel(x + QrCodeView::quietZone, y + QrCodeView::quietZone, qRgb(0, 0, 0));
    return image;
}

} // namespace

QrCodeView::QrCodeView(QWidget *parent, int side) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(side, side);
}

void QrCodeView::setText(const QString &text)
{
    text_ = text;
    modules_ = encode(text);
    update();
}

int QrCodeView::symbolSize() const
{
    // For the 29-pixel image above: 29 − 8 = 21.
    return modules_.isNull() ? 0 : modules_.width() - 2 * quietZone;
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(style::border, 1));
    painter.setBrush(Qt::white);
    // The half-pixel inset puts the 1-pixel border on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);

    // Null with an empty text is the blank start; null with a text means the text was too long.
    if (modules_.isNull()) {
        if (text_.isEmpty())
            return;
        painter.setPen(style::secondaryText);
        painter.setFont(style::font(13));
        painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                         tr("链接过长，无法生成二维码"));
        return;
    }

    // Laid out in device pixels so that every module covers a whole number
    // of them; an image drawn without smoothing keeps the edges hard.
    const qreal ratio = devicePixelRatioF();
    // Example: side 220 at ratio 1 gives 208 available, so a 29-pixel image gets 7 per module, 203
    // drawn, left 110 − 101 = 9; at ratio 2, 416 available, 14 per module, 406 drawn, left 220 −
    // 203 = 17.
    const int available = int(std::floor((width() - 2 * boxPadding) * ratio));
    // At least one device pixel per module, even in a box too small for the code.
    const int module = std::max(1, available / modules_.width());
    const int drawn = module * modules_.width();
    const int left = int(std::round(width() * ratio / 2)) - drawn / 2;
    const int top = int(std::round(height() * ratio / 2)) - drawn / 2;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // From here on, coordinates are device pixels.
    painter.scale(1 / ratio, 1 / ratio);
    painter.drawImage(QRect(left, top, drawn, drawn), modules_);
}
