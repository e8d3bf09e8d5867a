#pragma once

#include <QString>

#include <memory>

class AutoStart;
class SystemProxy;

// This platform's implementations of the operating-system facilities.

// The system proxy of Windows, or of the Linux desktop session; null where
// the desktop keeps its proxy settings in no place this program knows.
std::unique_ptr<SystemProxy> makeSystemProxy();
// The Run key on Windows, the XDG autostart entry elsewhere.
std::unique_ptr<AutoStart> makeAutoStart();

#ifndef Q_OS_WIN
// The system proxy for a session whose XDG_CURRENT_DESKTOP is `desktops`
// (a colon-separated list such as "ubuntu:GNOME"): GNOME and the desktops
// built on its settings through gsettings, KDE Plasma through kioslaverc.
// Null for any other desktop, or when GNOME's gsettings is missing.
std::unique_ptr<SystemProxy> desktopSystemProxy(const QString &desktops);
#endif
