#include "platform/single_instance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
const char *const noticeText = "tarvo 已在运行中，请勿重复启动！";
}

void showAlreadyRunningNotice()
{
    std::fprintf(stderr, "%s\n", noticeText);
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QString::fromUtf8(noticeText),
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
