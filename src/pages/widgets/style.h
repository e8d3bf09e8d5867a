#pragma once

#include <QColor>
#include <QFont>

// The colours, type sizes and shapes every screen shares. Sizes are logical
// pixels.
namespace style {

inline const QColor seed{0x1A, 0x73, 0xE8};
inline const QColor text{0x20, 0x21, 0x24};
inline const QColor secondaryText{0x5F, 0x63, 0x68};
inline const QColor mutedText{0x80, 0x86, 0x8B};
inline const QColor border{0xDA, 0xDC, 0xE0};
inline const QColor divider{0xEC, 0xED, 0xEF};
inline const QColor track{0xF1, 0xF3, 0xF4};
inline const QColor hover{0xF1, 0xF3, 0xF4};
inline const QColor lightGrey{0xE8, 0xEA, 0xED};
inline const QColor darkGrey{0x5F, 0x63, 0x68};

inline const QColor green{0x34, 0xA8, 0x53};
inline const QColor darkGreen{0x13, 0x73, 0x33};
inline const QColor buttonGreen{0x1E, 0x8E, 0x3E};
inline const QColor paleGreen{0xE6, 0xF4, 0xEA};
inline const QColor yellow{0xFB, 0xBC, 0x04};
inline const QColor orange{0xE3, 0x74, 0x00};
inline const QColor darkOrange{0xC2, 0x64, 0x01};
inline const QColor warningOrange{0xF2, 0x99, 0x00};
inline const QColor red{0xEA, 0x43, 0x35};
inline const QColor errorRed{0xD9, 0x30, 0x25};
inline const QColor red600{0xE5, 0x39, 0x35};
inline const QColor red700{0xD3, 0x2F, 0x2F};
inline const QColor amber{0xB0, 0x60, 0x00};
inline const QColor paleYellow{0xFE, 0xF7, 0xE0};

inline const QColor toastDark{0x32, 0x32, 0x32};
inline const QColor toastSuccess{0x1E, 0x8E, 0x3E};
inline const QColor toastError = red700;

// The colour at the given opacity.
inline QColor alpha(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// The application font at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// The families of the interface: Roboto, and a Simplified Chinese face for
// what Roboto lacks (otherwise the Japanese shapes of the CJK font appear).
QStringList fontFamilies();

} // namespace style
