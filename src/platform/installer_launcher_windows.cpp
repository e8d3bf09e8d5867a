#include "platform/installer_launcher.h"

#include "common/errors.h"

#include <QDir>
#include <QProcess>

namespace {

// "/S" runs the NSIS setup without its pages; "/RUN" has it start Tarvo
// again once the new files are in place (packaging's installer script).
const QStringList silentSetupArguments{QStringLiteral("/S"), QStringLiteral("/RUN")};

class SetupProgramLauncher : public InstallerLauncher {
public:
    Message unavailableReason() const override { return {}; }

    void start(const QString &installerFile) override
    {
        // Started by its full path, detached: it outlives this process, which
        // quits next so the installer can replace its files.
        if (!QProcess::startDetached(QDir::toNativeSeparators(installerFile), silentSetupArguments))
            throw AppException(MessageKind::installerNotStarted);
    }
};

} // namespace

std::unique_ptr<InstallerLauncher> platformInstallerLauncher()
{
    return std::make_unique<SetupProgramLauncher>();
}
