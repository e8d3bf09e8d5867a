#include "pages/widgets/busy_button.h"

#include <QCoreApplication>
#include <QPushButton>

namespace {

struct BusyButton {
    Q_DECLARE_TR_FUNCTIONS(BusyButton)
};

} // namespace

QString loggingOutText()
{
    return BusyButton::tr("正在退出…");
}

void showWorking(QPushButton *button, const QString &text)
{
    button->setEnabled(false);
    button->setText(text);
}
