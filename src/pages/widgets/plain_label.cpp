#include "pages/widgets/plain_label.h"

#include "pages/widgets/style.h"

#include <QLabel>

QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    // The format is set before the text, so the text is never laid out as
    // markup, not even once.
    QLabel *label = plainLabel(parent);
    label->setText(text);
    return label;
}

QLabel *explanationLabel(const QString &text, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setObjectName(QStringLiteral("tileExplanation"));
    label->setWordWrap(true);
    label->setFont(style::font(13));
    label->setStyleSheet(style::labelSheet(style::secondaryText));
    return label;
}
