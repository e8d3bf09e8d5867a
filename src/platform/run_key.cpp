#include "platform/run_key.h"

#include "platform/user_registry.h"

#include <memory>

const wchar_t *const RunValue::keyPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

RunValue::RunValue(registry::UserRegistry &registry, std::wstring name) : registry_(registry), name_(std::move(name)) {}

bool RunValue::exists() const
{
    std::unique_ptr<registry::Key> key;
    if (registry_.openKey(keyPath, key) != registry::success)
        return false;
    registry::Value value;
    return key->query(name_, value) == registry::success;
}

long RunValue::write(const std::wstring &executable) const
{
    std::unique_ptr<registry::Key> key;
    if (const long status = registry_.openKey(keyPath, key); status != registry::success)
        return status;
    return key->setString(name_, command(executable));
}

long RunValue::remove() const
{
    std::unique_ptr<registry::Key> key;
    if (const long status = registry_.openKey(keyPath, key); status != registry::success)
        return status;
    return key->deleteValue(name_);
}

std::wstring RunValue::command(const std::wstring &executable)
{
    return L"\"" + executable + L"\"";
}
