#include "pages/widgets/busy_button.h"

#include <QPushButton>

void showWorking(QPushButton *button, const QString &text)
{
    button->setEnabled(false);
    button->setText(text);
}
