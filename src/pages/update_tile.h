#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include "services/update_service.h"

class ActionButton;
class QLabel;
class QProgressBar;

// The program's version and its updates: "检查更新" reads the release
// manifest; a newer version is shown with its notes and "立即更新"
// downloads, checks and starts its installer, with the progress shown.
class UpdateTile : public QWidget {
    Q_OBJECT
public:
    explicit UpdateTile(UpdateService &updates, QWidget *parent = nullptr);

    QCoro::Task<void> _check();
    QCoro::Task<void> _install();

private:
    void showAvailable(const ReleaseManifest &manifest);
    void showStatus(const QString &text, bool failure);
    void showProgress(qint64 received, qint64 total);
    void setBusy(bool busy);

    UpdateService &updates_;
    QLabel *status_;
    QLabel *notes_;
    QProgressBar *progress_;
    ActionButton *check_;
    ActionButton *install_;
    std::optional<ReleaseManifest> offered_;
};
