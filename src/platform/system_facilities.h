#pragma once

#include <memory>

class InternetOptions;
namespace registry {
class UserRegistry;
}

// This platform's implementations of the operating-system interfaces: Win32
// on Windows, the stand-ins elsewhere.
std::unique_ptr<registry::UserRegistry> makeUserRegistry();
// The registry whose Run key starts programs at login: the same registry on
// Windows, the desktop session's autostart entries elsewhere.
std::unique_ptr<registry::UserRegistry> makeRunKeyRegistry();
std::unique_ptr<InternetOptions> makeInternetOptions();
