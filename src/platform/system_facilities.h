#pragma once

#include <memory>

class InternetOptions;
namespace registry {
class UserRegistry;
}

// This platform's implementations of the operating-system interfaces: Win32
// on Windows, the stand-ins elsewhere.
std::unique_ptr<registry::UserRegistry> makeUserRegistry();
std::unique_ptr<InternetOptions> makeInternetOptions();
