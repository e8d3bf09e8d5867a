#include "platform/run_key_auto_start.h"

#include "common/errors.h"
#include "platform/run_key.h"
#include "platform/user_registry.h"

RunKeyAutoStart::RunKeyAutoStart(std::unique_ptr<registry::UserRegistry> registry) : registry_(std::move(registry)) {}

RunKeyAutoStart::~RunKeyAutoStart() = default;

bool RunKeyAutoStart::isEnabled() const
{
    return RunValue(*registry_).exists();
}

void RunKeyAutoStart::enable(const QString &executable)
{
    check(RunValue(*registry_).write(executable.toStdWString()));
}

void RunKeyAutoStart::disable()
{
    check(RunValue(*registry_).remove());
}

void RunKeyAutoStart::check(long status) const
{
    if (status != registry::success)
        throw PlatformError(QString::fromStdWString(registry_->errorText(status)));
}
