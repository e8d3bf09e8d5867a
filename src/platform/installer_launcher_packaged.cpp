#include "platform/installer_launcher.h"

#include "common/errors.h"

namespace {

const QString packageManagerNotice = QStringLiteral("此系统上的 Tarvo 由软件包管理器更新，请用它安装新版本");

class PackageManagerNotice : public InstallerLauncher {
public:
    QString unavailableReason() const override { return packageManagerNotice; }
    void start(const QString &) override { throw AppException(packageManagerNotice); }
};

} // namespace

std::unique_ptr<InstallerLauncher> platformInstallerLauncher()
{
    return std::make_unique<PackageManagerNotice>();
}
