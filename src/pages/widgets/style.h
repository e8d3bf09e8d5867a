#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// The colours, type sizes and shapes every screen shares. Sizes are logical
// pixels. Widgets take colours from here; the application's style sheet
// (applicationStyleSheet) names them as "@name" and holds the radii of the
// shared shapes.
namespace style {

inline const QColor white{0xFF, 0xFF, 0xFF};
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
inline const QColor captionText{0x3C, 0x40, 0x43};
inline const QColor tooltip = captionText;
inline const QColor borderHover{0xBD, 0xC1, 0xC6};
inline const QColor paleGrey{0xF8, 0xF9, 0xFA};
inline const QColor popupBorder{0xE3, 0xE5, 0xE8};
inline const QColor paleBlue{0xE8, 0xF0, 0xFE};
inline const QColor paleRed { 0xFC, 0xE8, 0xE6 };
inline const QColor blueHover{0x19, 0x67, 0xD2};
inline const QColor bluePressed{0x18, 0x5A, 0xBC};
inline const QColor blueDisabled{0x8A, 0xB4, 0xF8};

inline const QColor green{0x34, 0xA8, 0x53};
inline const QColor darkGreen{0x13, 0x73, 0x33};
inline const QColor buttonGreen{0x1E, 0x8E, 0x3E};
inline const QColor buttonGreenHover{0x18, 0x80, 0x38};
inline const QColor buttonGreenDisabled{0x7D, 0xBF, 0x8E};
inline const QColor paleGreen{0xE6, 0xF4, 0xEA};
inline const QColor yellow{0xFB, 0xBC, 0x04};
inline const QColor yellowHover{0xF9, 0xAB, 0x00};
inline const QColor orange{0xE3, 0x74, 0x00};
inline const QColor darkOrange{0xC2, 0x64, 0x01};
inline const QColor warningOrange{0xF2, 0x99, 0x00};
inline const QColor red{0xEA, 0x43, 0x35};
inline const QColor errorRed{0xD9, 0x30, 0x25};
inline const QColor redHover{0xC5, 0x22, 0x1F};
inline const QColor redPressed{0xB3, 0x14, 0x12};
inline const QColor red600{0xE5, 0x39, 0x35};
inline const QColor red700{0xD3, 0x2F, 0x2F};
inline const QColor amber{0xB0, 0x60, 0x00};
inline const QColor paleYellow{0xFE, 0xF7, 0xE0};
inline const QColor paleYellowBorder{0xF6, 0xE3, 0xA1};

inline const QColor toastDark{0x32, 0x32, 0x32};
inline const QColor toastSuccess{0x1E, 0x8E, 0x3E};
inline const QColor toastError = red700;

// The colour at the given opacity.
inline QColor alpha(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// A label's own style sheet: its text colour, and a left inset when given.
QString labelSheet(const QColor &color, int paddingLeft = 0);

// The style sheet of the whole application: buttons by variant, fields,
// cards, scroll bars.
QString applicationStyleSheet();

// The application font at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// The families of the interface: Roboto, and a Simplified Chinese face for
// what Roboto lacks (otherwise the Japanese shapes of the CJK font appear).
QStringList fontFamilies();

} // namespace style
