#pragma once

class QWidget;

// Shows the window when hidden or minimized, raises it and gives it focus.
void bringWindowForward(QWidget *window);
