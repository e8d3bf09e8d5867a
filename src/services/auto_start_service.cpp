#include "services/auto_start_service.h"

#include "platform/app_paths.h"
#include "platform/auto_start.h"
#include "platform/system_facilities.h"

AutoStartService::AutoStartService() : AutoStartService(makeAutoStart(), executablePath) {}

AutoStartService::AutoStartService(std::unique_ptr<AutoStart> autoStart, ExecutablePath executable)
    : autoStart_(std::move(autoStart)), executable_(std::move(executable))
{
}

AutoStartService::~AutoStartService() = default;

bool AutoStartService::isEnabled() const
{
    return autoStart_->isEnabled();
}

QCoro::Task<void> AutoStartService::enable()
{
    autoStart_->enable(executable_());
    co_return;
}

QCoro::Task<void> AutoStartService::disable()
{
    autoStart_->disable();
    co_return;
}
