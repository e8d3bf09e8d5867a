#pragma once

class QWidget;

// Keeps the mouse wheel from changing a setting in passing: `widget` (a
// combo box, slider or spin box) takes the focus only by a click or the Tab
// key, and until it has it, a wheel turned over it scrolls what holds it.
void takeWheelOnlyWithFocus(QWidget *widget);
