#include "pages/widgets/plain_label.h"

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
