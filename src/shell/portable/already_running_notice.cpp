/*
 * Tells the user that another copy is already running. The message always goes to standard error.
 * It is then shown in a modal box kept above other windows, except on the offscreen and minimal
 * platforms, which have no screen.
 */
#include "platform/single_instance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
// Only marked for translation here; translate() looks it up at run time under the same context.
const char *const noticeText = QT_TRANSLATE_NOOP("AlreadyRunningNotice", "tarvo 已在运行中，请勿重复启动！");
}

void showAlreadyRunningNotice()
{
    const QString text = QCoreApplication::translate("AlreadyRunningNotice", noticeText);
    // Flushed at once, so the line appears even if the process exits right after.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("AlreadyRunningNotice", "提示"), text,
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
