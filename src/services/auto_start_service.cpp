#include "services/auto_start_service.h"

#include "common/errors.h"
#include "platform/app_paths.h"
#include "platform/run_key.h"
#include "platform/system_facilities.h"
#include "platform/user_registry.h"

AutoStartService::AutoStartService() : AutoStartService(makeRunKeyRegistry(), executablePath) {}

AutoStartService::AutoStartService(std::unique_ptr<registry::UserRegistry> registry, ExecutablePath executable)
    : registry_(std::move(registry)), executable_(std::move(executable))
{
}

AutoStartService::~AutoStartService() = default;

bool AutoStartService::isEnabled() const
{
    return RunValue(*registry_).exists();
}

QCoro::Task<void> AutoStartService::enable()
{
    check(RunValue(*registry_).write(executable_().toStdWString()));
    co_return;
}

QCoro::Task<void> AutoStartService::disable()
{
    check(RunValue(*registry_).remove());
    co_return;
}

void AutoStartService::check(long status) const
{
    if (status != registry::success)
        throw PlatformError(QString::fromStdWString(registry_->errorText(status)));
}
