#include "pages/widgets/style.h"

#include <QApplication>

namespace style {

QStringList fontFamilies()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("Roboto"), QStringLiteral("Microsoft YaHei UI")};
#else
    return {QStringLiteral("Roboto"), QStringLiteral("Noto Sans CJK SC")};
#endif
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont result = QApplication::font();
    result.setFamilies(fontFamilies());
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

} // namespace style
