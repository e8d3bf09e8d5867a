#include "pages/clipboard_import.h"

#include "common/async.h"
#include "i18n/user_message.h"
#include "pages/widgets/overlay_dialog.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "controllers/app_controller.h"
#include "models/clipboard_offer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr std::chrono::milliseconds toastDuration{4000};

QString importedText(const AppController::ManualImport &result, int skippedLines)
{
    QString text = result.added > 0 ? ClipboardImporter::tr("已导入 %n 个节点", nullptr, result.added)
                                    : ClipboardImporter::tr("没有新节点可导入");
    if (result.duplicates > 0)
        text += ClipboardImporter::tr("，%n 个已存在", nullptr, result.duplicates);
    if (skippedLines > 0)
        text += ClipboardImporter::tr("，跳过 %n 行无效内容", nullptr, skippedLines);
    return text;
}

} // namespace

ClipboardImporter::ClipboardImporter(QWidget *view, AppController &app) : QObject(view), view_(view), app_(app)
{
}

void ClipboardImporter::toast(const QString &text, bool success)
{
    if (view_)
        Toaster::of(view_).show(text, success ? ToastKind::success : ToastKind::error, toastDuration);
}

void ClipboardImporter::importClipboard()
{
    if (busy_)
        return;
    const ClipboardOffer offer = app_.nodeLists().clipboardOffer(QGuiApplication::clipboard()->text());
    switch (offer.kind) {
    case ClipboardOffer::Kind::nothing:
        toast(tr("剪贴板中没有可导入的节点或订阅链接"), false);
        return;
    case ClipboardOffer::Kind::tooLarge:
        toast(tr("剪贴板内容过大，未导入"), false);
        return;
    case ClipboardOffer::Kind::subscriptionUrl:
        confirmSubscription(offer.url);
        return;
    case ClipboardOffer::Kind::nodes:
        startWithoutWaiting(addNodes(offer), QStringLiteral("导入节点"));
        return;
    }
}

template <typename Result>
QCoro::Task<std::optional<Result>> ClipboardImporter::finish(QCoro::Task<Result> import, QString failureText)
{
    QPointer<ClipboardImporter> self(this);
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(import);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    busy_ = false;
    if (failure)
        toast(failureText.arg(userMessage(failure)), false);
    co_return result;
}

QCoro::Task<void> ClipboardImporter::addNodes(ClipboardOffer offer)
{
    busy_ = true;
    const int skipped = offer.skippedLines;
    QCoro::Task<AppController::ManualImport> importing = app_.importNodes(std::move(offer.nodes));
    const QString failureText = tr("导入失败: %1");
    const std::optional<AppController::ManualImport> result = co_await finish(std::move(importing), failureText);
    if (result)
        toast(importedText(*result, skipped), result->added > 0);
}

void ClipboardImporter::confirmSubscription(const QString &url)
{
    if (!view_)
        return;
    auto *dialog = new OverlayDialog(view_, 340);
    dialog->setObjectName(QStringLiteral("subscriptionImportDialog"));
    auto *title = plainLabel(tr("将此链接设为自定义订阅？"), dialog->card());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(style::font(18, QFont::Bold));
    title->setWordWrap(true);
    dialog->cardLayout()->addWidget(title);
    // The host only: the rest of the URL can hold the user's token.
    auto *host = plainLabel(tr("来自 %1 的订阅将替换当前的自定义订阅。")
                                .arg(NodeListController::shownHost(url)),
                            dialog->card());
    host->setObjectName(QStringLiteral("subscriptionHost"));
    host->setWordWrap(true);
    host->setFont(style::font(13));
    host->setStyleSheet(style::labelSheet(style::secondaryText));
    dialog->cardLayout()->addWidget(host);
    dialog->cardLayout()->addSpacing(4);
    QPushButton *cancel = dialog->addAction(tr("取消"), QStringLiteral("cancelButton"), QStringLiteral("neutral"));
    QPushButton *accept
        = dialog->addAction(tr("设为订阅"), QStringLiteral("confirmButton"), QStringLiteral("green"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
    connect(accept, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    connect(dialog, &OverlayDialog::finished, this, [this, url](int result) {
        if (result == 1)
            startWithoutWaiting(applySubscription(url), QStringLiteral("导入订阅"));
    });
    dialog->open();
    accept->setFocus();
}

// The settings screen's save of a subscription link, with its roll-back.
QCoro::Task<void> ClipboardImporter::applySubscription(QString url)
{
    if (busy_)
        co_return;
    busy_ = true;
    QCoro::Task<AppController::SubscriptionChange> changing = app_.changeSubscriptionUrl(url);
    const QString failureText = tr("订阅保存失败: %1");
    const std::optional<AppController::SubscriptionChange> done = co_await finish(std::move(changing), failureText);
    if (!done)
        co_return;
    const AppController::SubscriptionChange &change = *done;
    switch (change.outcome) {
    case AppController::SubscriptionChange::Outcome::applied:
        toast(tr("订阅已保存并解析到节点列表"), true);
        break;
    case AppController::SubscriptionChange::Outcome::fetchFailed:
        toast(tr("订阅解析失败，已恢复原订阅：%1").arg(change.error.text()), false);
        break;
    case AppController::SubscriptionChange::Outcome::saveFailed:
        toast(tr("订阅保存失败，已恢复原订阅: %1").arg(change.error.text()), false);
        break;
    }
}

void ClipboardImporter::removeImported(const QString &nodeId)
{
    QPointer<ClipboardImporter> self(this);
    startWithoutWaiting(
        [](QPointer<ClipboardImporter> self, AppController &app, QString id) -> QCoro::Task<void> {
            const bool removed = co_await app.removeImportedNode(id);
            if (self && removed)
                self->toast(tr("已删除节点"), true);
        }(self, app_, nodeId),
        QStringLiteral("删除节点"));
}
