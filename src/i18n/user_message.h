#pragma once

#include <QString>

#include <exception>

// What an error says, where a screen shows it: in the interface's language,
// a server's or the system's own text as it is.
QString userMessage(std::exception_ptr error);
