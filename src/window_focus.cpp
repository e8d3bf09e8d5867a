/*
 * Brings a window to the front: shown, restored from minimized, raised, then focused.
 */
#include "window_focus.h"

#include <QWidget>

void bringWindowForward(QWidget *window)
{
    if (!window->isVisible())
        window->show();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}
