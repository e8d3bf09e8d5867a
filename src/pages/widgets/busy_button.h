#pragma once

#include <QString>

class QPushButton;

// What a logout button says while the logout runs.
QString loggingOutText();

// A plain button while its work runs: disabled, so further clicks go
// nowhere, and saying what it is doing.
void showWorking(QPushButton *button, const QString &text);

// Marks a logout button as working.
inline void showLoggingOut(QPushButton *button)
{
    showWorking(button, loggingOutText());
}
