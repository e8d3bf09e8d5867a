#pragma once

#include <string>

// Plain C++ (no Qt): shared by the Windows layer and the portable stand-ins.

namespace registry {
class UserRegistry;
}

// One value under the current user's Run key, which starts a program at
// login. Every operation opens the key and closes it again; the writing ones
// return the system's error code (registry::success when they worked).
class RunValue {
public:
    static const wchar_t *const keyPath; // SOFTWARE\Microsoft\Windows\CurrentVersion\Run

    explicit RunValue(registry::UserRegistry &registry, std::wstring name = L"Tarvo");

    // Whether the value exists, whatever its type and data; any failure to
    // find out counts as "no".
    bool exists() const;
    // Creates or overwrites the value as a string that starts `executable`.
    long write(const std::wstring &executable) const;
    // Deletes the value; a missing one gives registry::fileNotFound.
    long remove() const;

    // The command the value holds for `executable`: the path in double
    // quotes, so that a path with blanks cannot be taken for a shorter
    // program followed by arguments.
    static std::wstring command(const std::wstring &executable);

private:
    registry::UserRegistry &registry_;
    std::wstring name_;
};
