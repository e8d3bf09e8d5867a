/*
 * Reports that updates come from the package manager, and start throws that same message instead
 * of launching anything.
 */
#include "platform/installer_launcher.h"

#include "common/errors.h"

namespace {



class PackageManagerNotice : public InstallerLauncher {
public:
    Message unavailableReason() const override { return MessageKind::updatedByPackageManager; }
    void start(const QString &) override { throw AppException(MessageKind::updatedByPackageManager); }
};

} // namespace

std::unique_ptr<InstallerLauncher> platformInstallerLauncher()
{
    return std::make_unique<PackageManagerNotice>();
}
