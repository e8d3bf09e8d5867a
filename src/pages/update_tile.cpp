#include "pages/update_tile.h"

#include "common/async.h"
#include "i18n/user_message.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QLabel *wrappedLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setFont(style::font(13));
    label->setStyleSheet(style::labelSheet(style::secondaryText));
    return label;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

UpdateTile::UpdateTile(UpdateService &updates, QWidget *parent) : QWidget(parent), updates_(updates)
{
    setObjectName(QStringLiteral("updateTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *version = wrappedLabel(QStringLiteral("runningVersion"), this);
    version->setText(tr("当前版本 %1").arg(updates_.running().toString()));
    layout->addWidget(version);
    status_ = wrappedLabel(QStringLiteral("updateStatus"), this);
    status_->hide();
    layout->addWidget(status_);
    notes_ = wrappedLabel(QStringLiteral("releaseNotes"), this);
    notes_->setTextFormat(Qt::PlainText);
    notes_->setStyleSheet(style::labelSheet(style::text));
    notes_->hide();
    layout->addWidget(notes_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("updateProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    progress_->hide();
    layout->addWidget(progress_);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    check_ = new ActionButton(Icon::refresh, tr("检查更新"), QStringLiteral("outlined"), this);
    check_->setObjectName(QStringLiteral("checkUpdateButton"));
    install_ = new ActionButton(Icon::sync, tr("立即更新"), QStringLiteral("blue"), this);
    install_->setObjectName(QStringLiteral("installUpdateButton"));
    install_->hide();
    buttons->addWidget(check_);
    buttons->addWidget(install_);
    layout->addLayout(buttons);

    connect(check_, &QPushButton::clicked, this, [this] { startWithoutWaiting(_check(), QStringLiteral("检查更新")); });
    connect(install_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_install(), QStringLiteral("安装更新")); });

    if (updates_.available())
        showAvailable(*updates_.available());
}

void UpdateTile::showAvailable(const ReleaseManifest &manifest)
{
    offered_ = manifest;
    showStatus(tr("发现新版本 %1").arg(manifest.version.toString()), false);
    notes_->setText(manifest.notes);
    notes_->setVisible(!manifest.notes.isEmpty());
    install_->show();
}

void UpdateTile::showStatus(const QString &text, bool failure)
{
    status_->setText(text);
    status_->setStyleSheet(style::labelSheet(failure ? style::errorRed : style::secondaryText));
    status_->setProperty("failure", failure);
    status_->show();
}

void UpdateTile::showProgress(qint64 received, qint64 total)
{
    // Per mille keeps the bar within an int for any installer size.
    progress_->setRange(0, 1000);
    progress_->setValue(total > 0 ? int(received * 1000 / total) : 0);
    showStatus(tr("正在下载 %1 / %2 MB").arg(megabytes(received), megabytes(total)), false);
}

void UpdateTile::setBusy(bool busy)
{
    if (busy && isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
    check_->setEnabled(!busy);
    install_->setEnabled(!busy);
}

QCoro::Task<void> UpdateTile::_check()
{
    UpdateService &updates = updates_;
    QPointer<UpdateTile> self(this);
    setBusy(true);
    check_->setBusy(true, tr("检查中..."));
    install_->hide();
    notes_->hide();
    offered_.reset();
    std::optional<UpdateService::Check> result;
    std::exception_ptr failure;
    try {
        result = co_await updates.check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    check_->setBusy(false, QString());
    setBusy(false);
    if (failure) {
        showStatus(tr("检查更新失败: %1").arg(userMessage(failure)), true);
        co_return;
    }
    switch (result->verdict) {
    case UpdateService::Verdict::newer:
        showAvailable(result->manifest);
        break;
    case UpdateService::Verdict::same:
        showStatus(tr("已是最新版本"), false);
        break;
    case UpdateService::Verdict::older:
        showStatus(tr("服务器上的版本 %1 比当前版本旧，不会安装").arg(result->manifest.version.toString()), true);
        break;
    }
}

QCoro::Task<void> UpdateTile::_install()
{
    if (!offered_)
        co_return;
    const Message unavailable = updates_.installUnavailableReason();
    if (!unavailable.isEmpty()) {
        showStatus(unavailable.text(), true);
        co_return;
    }
    UpdateService &updates = updates_;
    QPointer<UpdateTile> self(this);
    setBusy(true);
    install_->setBusy(true, tr("更新中..."));
    showProgress(0, offered_->size);
    progress_->show();
    std::exception_ptr failure;
    // Named, not temporaries of the awaited call: GCC 12 may destroy such
    // temporaries twice when the coroutine resumes.
    ReleaseManifest offered = *offered_;
    UpdateService::Progress progress = [self](qint64 received, qint64 total) {
        if (self)
            self->showProgress(received, total);
    };
    try {
        co_await updates.install(std::move(offered), std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    install_->setBusy(false, QString());
    if (failure) {
        setBusy(false);
        progress_->hide();
        showStatus(tr("更新失败: %1").arg(userMessage(failure)), true);
        co_return;
    }
    // The program quits next; the installer starts it again.
    showStatus(tr("安装程序已启动，Tarvo 即将退出"), false);
}
