#include "platform/system_facilities.h"

#include "platform/auto_start.h"
#include "platform/system_proxy.h"

#ifdef Q_OS_WIN
#include "platform/registry_system_proxy.h"
#include "platform/run_key_auto_start.h"
#include "platform/win/registry_win.h"
#else
#include "platform/portable/gnome_system_proxy.h"
#include "platform/portable/kde_system_proxy.h"
#include "platform/portable/xdg_autostart.h"

#include <QStandardPaths>
#endif

#ifdef Q_OS_WIN

std::unique_ptr<SystemProxy> makeSystemProxy()
{
    return std::make_unique<RegistrySystemProxy>(std::make_unique<win::Win32UserRegistry>(),
                                                 std::make_unique<win::WinInetOptions>());
}

std::unique_ptr<AutoStart> makeAutoStart()
{
    return std::make_unique<RunKeyAutoStart>(std::make_unique<win::Win32UserRegistry>());
}

#else

namespace {

const QStringList gnomeSettingsDesktops = {QStringLiteral("GNOME"), QStringLiteral("Unity"),
                                           QStringLiteral("X-Cinnamon"), QStringLiteral("Cinnamon"),
                                           QStringLiteral("Budgie"), QStringLiteral("Pantheon")};

} // namespace

std::unique_ptr<SystemProxy> desktopSystemProxy(const QString &desktops)
{
    for (const QString &desktop : desktops.split(u':', Qt::SkipEmptyParts)) {
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) {
            QString tool = QStandardPaths::findExecutable(QStringLiteral("kwriteconfig6"));
            if (tool.isEmpty())
                tool = QStandardPaths::findExecutable(QStringLiteral("kwriteconfig5"));
            return std::make_unique<KdeSystemProxy>(KdeSystemProxy::defaultConfigFile(), tool,
                                                    QStandardPaths::findExecutable(QStringLiteral("dbus-send")));
        }
        if (gnomeSettingsDesktops.contains(desktop, Qt::CaseInsensitive)) {
            const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
            if (gsettings.isEmpty())
                return nullptr;
            return std::make_unique<GnomeSystemProxy>(gsettings);
        }
    }
    return nullptr;
}

std::unique_ptr<SystemProxy> makeSystemProxy()
{
    return desktopSystemProxy(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

std::unique_ptr<AutoStart> makeAutoStart()
{
    return std::make_unique<XdgAutoStart>();
}

#endif
