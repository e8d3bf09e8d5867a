#pragma once

#include <QString>

class QPushButton;

// What a logout button says while the logout runs.
inline const QString loggingOutText = QStringLiteral("正在退出…");

// A plain button while its work runs: disabled, so further clicks go
// nowhere, and saying what it is doing.
void showWorking(QPushButton *button, const QString &text);

// Marks a logout button as working.
inline void showLoggingOut(QPushButton *button)
{
    showWorking(button, loggingOutText);
}
