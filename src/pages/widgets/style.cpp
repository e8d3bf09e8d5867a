/*
 * Turns the colour constants of style.h into Qt style sheets and fonts. The application sheet is
 * written with "@name" tokens. withColors swaps each token for the colour namedColors gives it,
 * once, on the first applicationStyleSheet call. labelSheet builds a label's sheet straight from a
 * colour, and font derives fonts from the application's own. The rules match object names and
 * dynamic properties such as variant, tone, hovered and invalid, so those names and values must
 * agree between the widgets and the sheet.
 */
#include "pages/widgets/style.h"

#include <QApplication>
#include <QHash>
#include <QRegularExpression>

namespace style {

namespace {

// The colours the style sheet may name.
const QHash<QString, QColor> &namedColors()
{
    // Built on the first call and kept. The keys are the names the sheet may use after "@"; a name
    // missing here trips the assertion in withColors in a debug build.
    static const QHash<QString, QColor> colors{
        {QStringLiteral("white"), white},
        {QStringLiteral("seed"), seed},
        {QStringLiteral("text"), text},
        {QStringLiteral("secondaryText"), secondaryText},
        {QStringLiteral("border"), border},
        {QStringLiteral("borderHover"), borderHover},
        {QStringLiteral("hover"), hover},
        {QStringLiteral("lightGrey"), lightGrey},
        {QStringLiteral("paleGrey"), paleGrey},
        {QStringLiteral("popupBorder"), popupBorder},
        {QStringLiteral("tooltip"), tooltip},
        {QStringLiteral("blueHover"), blueHover},
        {QStringLiteral("bluePressed"), bluePressed},
        {QStringLiteral("blueDisabled"), blueDisabled},
        {QStringLiteral("buttonGreen"), buttonGreen},
        {QStringLiteral("buttonGreenHover"), buttonGreenHover},
        {QStringLiteral("buttonGreenDisabled"), buttonGreenDisabled},
        {QStringLiteral("darkGreen"), darkGreen},
        {QStringLiteral("yellow"), yellow},
        {QStringLiteral("yellowHover"), yellowHover},
        {QStringLiteral("warningOrange"), warningOrange},
        {QStringLiteral("errorRed"), errorRed},
        {QStringLiteral("redHover"), redHover},
        {QStringLiteral("redPressed"), redPressed},
        {QStringLiteral("paleYellow"), paleYellow},
        {QStringLiteral("paleYellowBorder"), paleYellowBorder},
        {QStringLiteral("divider"), divider},
        {QStringLiteral("green"), green},
        {QStringLiteral("paleBlue"), paleBlue},
        {QStringLiteral("paleRed"), paleRed},
    };
    return colors;
}

QString cssColor(const QColor &color)
{
    // Six hex digits in upper case, without alpha: white gives "#FFFFFF". An opacity has to go
    // through the rgba form in withColors.
    return color.name(QColor::HexRgb).toUpper();
}

// "@name" and "@name/opacity" replaced by the colours they name.
QString withColors(const QString &sheet)
{
    // \w+ is greedy, so "@seed/0.08" captures "seed" and "0.08", and "@textx" would look up
    // "textx", never "text". The opacity is copied as written, digits and dots only.
    static const QRegularExpression token(QStringLiteral("@(\\w+)(?:/([0-9.]+))?"));
    QString result;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = token.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between the previous token and this one unchanged.
        result += sheet.mid(at, match.capturedStart() - at);
        const QColor color = namedColors().value(match.captured(1));
        Q_ASSERT_X(color.isValid(), "style sheet", "unknown colour name");
        // "@seed/0.08" becomes "rgba(r, g, b, 0.08)" with the seed colour's 0–255 channels; a bare
        // "@seed" becomes its hex name.
        if (match.hasCaptured(2))
            result += QStringLiteral("rgba(%1, %2, %3, %4)")
                          .arg(color.red())
                          .arg(color.green())
                          .arg(color.blue())
                          .arg(match.captured(2));
        else
            result += cssColor(color);
        // The next stretch of plain text starts right after this token.
        at = match.capturedEnd();
    }
    // Appends the tail after the last token, or the whole sheet when it has none.
    return result + sheet.mid(at);
}

// Written with colour names only; withColors turns them into colours. Where a border thickens, the
// padding shrinks by the same amount so the text does not move: QLineEdit goes from a 1-pixel
// border with 14 of padding to 2 with 13 on focus or when invalid, QComboBox likewise, and the
// outlined button's 1 + 19 matches the plain button's 20.
const char *const sheetWithNames = R"(
#mainWindow, Page, HomePage { background: @white; }
#titleBar { background: @white; }

QToolTip { background: @tooltip; color: @white; border: none; border-radius: 6px; padding: 5px 8px; }

QPushButton {
    border: none; border-radius: 20px; min-height: 40px; padding: 0 20px;
    background: transparent; color: @seed; font-weight: 600;
}
QPushButton:focus { outline: none; }
QPushButton[variant="text"] { padding: 0 12px; min-height: 36px; border-radius: 18px; }
QPushButton[variant="text"]:hover { background: @seed/0.08; }
QPushButton[variant="text"]:pressed { background: @seed/0.16; }
QPushButton[variant="text"]:disabled { color: @text/0.38; }
QPushButton[variant="neutral"] { color: @secondaryText; }
QPushButton[variant="neutral"]:hover { background: @hover; }
QPushButton[variant="neutral"]:pressed { background: @lightGrey; }
QPushButton[variant="green"] { background: @buttonGreen; color: @white; }
QPushButton[variant="green"]:hover { background: @buttonGreenHover; }
QPushButton[variant="green"]:pressed { background: @darkGreen; }
QPushButton[variant="green"]:disabled { background: @buttonGreenDisabled; color: @white; }
QPushButton[variant="yellow"] {
    background: @yellow; color: @white; min-height: 34px; border-radius: 17px; padding: 0 18px;
}
QPushButton[variant="yellow"]:hover { background: @yellowHover; }
QPushButton[variant="yellow"]:pressed { background: @warningOrange; }
QPushButton[variant="blue"] { background: @seed; color: @white; }
QPushButton[variant="blue"]:hover { background: @blueHover; }
QPushButton[variant="blue"]:pressed { background: @bluePressed; }
QPushButton[variant="blue"]:disabled { background: @blueDisabled; color: @white; }
QPushButton[variant="outlined"] { border: 1px solid @border; padding: 0 19px; }
QPushButton[variant="outlined"]:hover { background: @seed/0.06; }
QPushButton[variant="outlined"]:pressed { background: @seed/0.12; }
QPushButton[variant="outlined"]:disabled { color: @text/0.38; border-color: @lightGrey; }
QPushButton[variant="red"] { background: @errorRed; color: @white; }
QPushButton[variant="red"]:hover { background: @redHover; }
QPushButton[variant="red"]:pressed { background: @redPressed; }
QPushButton[tone="danger"] { color: @errorRed; }
QPushButton[tone="danger"]:hover { background: @errorRed/0.08; }
QPushButton[tone="danger"]:pressed { background: @errorRed/0.14; }
QPushButton[tone="danger"]:disabled { color: @text/0.38; }
QPushButton[size="large"] { min-height: 48px; border-radius: 24px; font-size: 16px; }

QLineEdit {
    border: 1px solid @border; border-radius: 12px; padding: 0 14px;
    background: @white; color: @text; selection-background-color: @seed;
    lineedit-password-character: 8226;
}
QLineEdit:hover { border-color: @borderHover; }
QLineEdit:focus { border: 2px solid @seed; padding: 0 13px; }
QPlainTextEdit {
    border: 1px solid @border; border-radius: 12px; padding: 4px 6px;
    background: @white; color: @text; selection-background-color: @seed;
}
QPlainTextEdit:hover { border-color: @borderHover; }
QPlainTextEdit:focus { border: 2px solid @seed; padding: 3px 5px; }
QLineEdit:disabled { color: @text/0.5; background: @paleGrey; border-color: @lightGrey; }
QLineEdit[invalid="true"] { border: 2px solid @errorRed; padding: 0 13px; }

#subscriptionBanner, #nodeSelector {
    background: @white; border: 1px solid @border; border-radius: 16px;
}
#subscriptionBanner[hovered="true"] { background: @paleGrey; }
#dialogCard { background: @white; border-radius: 20px; }
#nodePopupCard { background: @white; border: 1px solid @popupBorder; border-radius: 14px; }
#nodeList { background: transparent; border: none; outline: 0; }
#section { background: @white; border: 1px solid @border; border-radius: 12px; }
#accountTile, #userRulesEntry { border-radius: 10px; background: transparent; }
#accountTile[hovered="true"], #userRulesEntry[hovered="true"] { background: @hover; }
#compatNotice, #importReport { background: @paleYellow; border: 1px solid @paleYellowBorder; border-radius: 10px; }
QFrame#divider { background: @divider; border: none; }
#planCard, #deviceCard { background: @white; border: 1px solid @border; border-radius: 16px; }
#deviceCard { border-radius: 14px; }
#deviceCard[current="true"] { border-color: @green; }
#devicesHeader, #noDevicesBox { background: @paleGrey; border: 1px solid @divider; border-radius: 14px; }
#pollStatus { border-radius: 8px; padding: 8px 10px; color: @blueHover; background: @paleBlue; }
#pollStatus[failed="true"] { color: @errorRed; background: @paleRed; }
QComboBox {
    border: 1px solid @border; border-radius: 12px; padding: 0 14px; min-height: 40px;
    background: @white; color: @text;
}
QComboBox:hover { border-color: @borderHover; }
QComboBox:focus { border: 2px solid @seed; padding: 0 13px; }
QComboBox::drop-down { border: none; width: 36px; }
QComboBox::down-arrow { image: none; }
QComboBox QAbstractItemView {
    border: 1px solid @popupBorder; background: @white; color: @text;
    selection-background-color: @seed/0.12; selection-color: @text; outline: 0;
}

QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }
QScrollBar::handle:vertical { background: @border; border-radius: 3px; min-height: 32px; margin: 0 2px; }
QScrollBar::handle:vertical:hover { background: @borderHover; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

} // namespace

QString labelSheet(const QColor &color, int paddingLeft)
{
    // Example: labelSheet(color, 8) gives "color: #RRGGBB; padding-left: 8px;"; an inset of zero
    // or less adds nothing.
    QString sheet = QStringLiteral("color: %1;").arg(cssColor(color));
    if (paddingLeft > 0)
        sheet += QStringLiteral(" padding-left: %1px;").arg(paddingLeft);
    return sheet;
}

QString applicationStyleSheet()
{
    // Substituted once per process; later calls return the same string.
    static const QString sheet = withColors(QString::fromUtf8(sheetWithNames));
    return sheet;
}

QStringList fontFamilies()
{
#ifdef Q_OS_WIN
    // Only the second family differs between Windows and other systems.
    return {QStringLiteral("Roboto"), QStringLiteral("Microsoft YaHei UI")};
#else
    return {QStringLiteral("Roboto"), QStringLiteral("Noto Sans CJK SC")};
#endif
}

QFont font(int pixelSize, QFont::Weight weight)
{
    // Starting from the application font keeps whatever else it sets; only the families, the size
    // and the weight are replaced. Pixel sizes rather than points keep text in the same logical
    // pixels as the layouts.
    QFont result = QApplication::font();
    result.setFamilies(fontFamilies());
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

} // namespace style
