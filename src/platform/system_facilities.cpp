#include "platform/system_facilities.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/win/registry_win.h"
#else
#include "platform/portable/file_registry.h"
#include "platform/portable/xdg_autostart.h"
#endif

std::unique_ptr<registry::UserRegistry> makeUserRegistry()
{
#ifdef Q_OS_WIN
    return std::make_unique<win::Win32UserRegistry>();
#else
    return std::make_unique<FileUserRegistry>();
#endif
}

std::unique_ptr<registry::UserRegistry> makeRunKeyRegistry()
{
#ifdef Q_OS_WIN
    return std::make_unique<win::Win32UserRegistry>();
#else
    return std::make_unique<XdgAutostartRegistry>();
#endif
}

std::unique_ptr<InternetOptions> makeInternetOptions()
{
#ifdef Q_OS_WIN
    return std::make_unique<win::WinInetOptions>();
#else
    return std::make_unique<NoInternetOptions>();
#endif
}
