/*
 * Edits the core's DNS choice in two fields, remote and local, each with a caption, a "恢复默认"
 * button, an error line and an explanation. Typing in either field re-checks both fields at once.
 * Save, by button or Enter, stores the trimmed text only when neither field has a problem. Each
 * restore stores the choice routing_ already holds with just that one field reset. store disables
 * the controls while routing_.setDns runs through runGuarded and toasts success; save_ being busy
 * keeps any second save or restore from starting.
 */
#include "pages/dns_tile.h"

#include "common/async.h"
#include "controllers/routing_controller.h"
#include "pages/guarded_action.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/icons.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// How long the success toast of a store stays up.
constexpr std::chrono::milliseconds toastDuration{4000};

// One server's field: its caption with "恢复默认" at the right end, the
// field, the message of its problem and what it is for.
struct ServerField {
    QLineEdit *input;
    QLabel *error;
    QPushButton *restore;
};

ServerField addServerField(QVBoxLayout *layout, const QString &name, const QString &caption,
                           const QString &explanation, QWidget *tile)
{
    auto *captionRow = new QHBoxLayout;
    auto *captionLabel = plainLabel(caption, tile);
    captionLabel->setFont(style::font(14, QFont::Bold));
    captionRow->addWidget(captionLabel, 1);
    auto *restore = new QPushButton(DnsTile::tr("恢复默认"), tile);
    restore->setObjectName(name + QStringLiteral("RestoreButton"));
    restore->setProperty("variant", QStringLiteral("text"));
    restore->setIcon(QIcon(iconPixmap(Icon::restore, style::seed, 18)));
    restore->setCursor(Qt::PointingHandCursor);
    captionRow->addWidget(restore);
    layout->addLayout(captionRow);

    auto *input = new QLineEdit(tile);
    input->setObjectName(name + QStringLiteral("Input"));
    input->setAccessibleName(caption);
    input->setFixedHeight(44);
    // The buddy lets the caption's mnemonic move focus into the field.
    captionLabel->setBuddy(input);
    layout->addWidget(input);

    auto *error = plainLabel(tile);
    error->setObjectName(name + QStringLiteral("Error"));
    error->setWordWrap(true);
    error->setFont(style::font(12));
    error->setStyleSheet(style::labelSheet(style::errorRed, 4));
    error->hide();
    layout->addWidget(error);
    layout->addWidget(explanationLabel(explanation, tile));
    return {input, error, restore};
}

// An empty message hides the error line and clears "invalid". Unpolish and polish make the style
// sheet re-read the changed dynamic property, which it does not do by itself.
void showError(QLineEdit *input, QLabel *error, const QString &message)
{
    error->setText(message);
    error->setVisible(!message.isEmpty());
    input->setProperty("invalid", !message.isEmpty());
    input->style()->unpolish(input);
    input->style()->polish(input);
}

} // namespace

DnsTile::DnsTile(RoutingController &routing, QWidget *parent) : QWidget(parent), routing_(routing)
{
    setObjectName(QStringLiteral("dnsTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    const DnsChoice stored = routing_.dns();
    const ServerField remote = addServerField(layout, QStringLiteral("remoteDns"), tr("远程 DNS（经节点）"),
                                              tr("解析经节点访问的域名：DoH 地址（https://…）或 IP 地址。"), this);
    remote_ = remote.input;
    remoteError_ = remote.error;
    restoreRemote_ = remote.restore;
    remote_->setPlaceholderText(DnsChoice::defaultRemoteDns());
    remote_->setText(stored.remote);
    layout->addSpacing(8);

    const ServerField local = addServerField(layout, QStringLiteral("localDns"), tr("本地 DNS（直连）"),
                                             tr("解析直连的域名：IP 地址，可带端口；留空则用系统的 DNS。"), this);
    local_ = local.input;
    localError_ = local.error;
    restoreLocal_ = local.restore;
    local_->setPlaceholderText(tr("系统的 DNS"));
    local_->setText(stored.local);

    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch();
    save_ = new ActionButton(Icon::save, tr("保存"), QStringLiteral("green"), this);
    save_->setObjectName(QStringLiteral("saveDnsButton"));
    saveRow->addWidget(save_);
    layout->addSpacing(4);
    layout->addLayout(saveRow);

    // Both fields share the same wiring. Enter in either one saves both, exactly as the button
    // does.
    for (QLineEdit *field : {remote_, local_}) {
        connect(field, &QLineEdit::textEdited, this, [this] { showProblems(); });
        connect(field, &QLineEdit::returnPressed, this, [this] { startWithoutWaiting(_save(), QStringLiteral("保存 DNS")); });
    }
    connect(save_, &QPushButton::clicked, this, [this] { startWithoutWaiting(_save(), QStringLiteral("保存 DNS")); });
    connect(restoreRemote_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_restoreRemote(), QStringLiteral("恢复默认远程 DNS")); });
    connect(restoreLocal_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_restoreLocal(), QStringLiteral("恢复默认本地 DNS")); });
}

DnsChoice DnsTile::typedChoice() const
{
    return {remote_->text().trimmed(), local_->text().trimmed()};
}

bool DnsTile::showProblems()
{
    const DnsChoice typed = typedChoice();
    // Each field is checked alone: the remote with an empty local, and the local paired with the
    // default remote. Only that field's own problem then decides its message.
    const bool remoteRefused = dnsProblem({typed.remote, QString()}) == DnsProblem::remoteNotServer;
    const bool localRefused = dnsProblem({DnsChoice::defaultRemoteDns(), typed.local}) == DnsProblem::localNotAddress;
    showError(remote_, remoteError_, remoteRefused ? tr("须为 https:// 开头的 DoH 地址或 IP 地址") : QString());
    showError(local_, localError_, localRefused ? tr("须为 IP 地址（可带端口），或留空") : QString());
    return !remoteRefused && !localRefused;
}

QCoro::Task<void> DnsTile::_save()
{
    // A save already running, or a problem in either field, stops the save here. The problems are
    // also shown as a side effect of the check.
    if (save_->isBusy() || !showProblems())
        co_return;
    const DnsChoice typed = typedChoice();
    // The fields are set to the trimmed text, so they show exactly what is stored.
    remote_->setText(typed.remote);
    local_->setText(typed.local);
    co_await store(typed, tr("DNS 设置已保存"));
}

QCoro::Task<void> DnsTile::_restoreRemote()
{
    if (save_->isBusy())
        co_return;
    // The restore starts from the stored choice and not the typed one, so an unsaved edit in the
    // other field is not stored along with it.
    DnsChoice choice = routing_.dns();
    choice.remote = DnsChoice::defaultRemoteDns();
    remote_->setText(choice.remote);
    showError(remote_, remoteError_, QString());
    co_await store(choice, tr("远程 DNS 已恢复默认"));
}

QCoro::Task<void> DnsTile::_restoreLocal()
{
    if (save_->isBusy())
        co_return;
    DnsChoice choice = routing_.dns();
    // An empty local server means the system's DNS, and that is this field's default.
    choice.local.clear();
    local_->clear();
    showError(local_, localError_, QString());
    co_await store(choice, tr("本地 DNS 已恢复默认"));
}

void DnsTile::setBusy(bool busy)
{
    // The focus leaves the controls about to be disabled, instead of
    // wandering on to the next one as if by the Tab key.
    if (busy && isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
    for (QWidget *control : std::initializer_list<QWidget *>{remote_, local_, restoreRemote_, restoreLocal_})
        control->setEnabled(!busy);
    save_->setBusy(busy, tr("保存中..."));
}

QCoro::Task<void> DnsTile::store(DnsChoice choice, QString doneText)
{
    QPointer<DnsTile> self(this);
    // Controls go disabled before setDns is called, so nothing can start a second store while this
    // one runs.
    setBusy(true);
    QCoro::Task<void> storing = routing_.setDns(std::move(choice));
    const QString failureText = tr("保存失败: %1");
    // A failure is passed to runGuarded together with failureText; here only a success gets a
    // toast.
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(storing), failureText);
    // When the screen is gone, self is not touched and the controls are left as they are.
    if (outcome == GuardedOutcome::screenGone)
        co_return;
    self->setBusy(false);
    if (outcome == GuardedOutcome::succeeded)
        Toaster::of(self).queue(doneText, ToastKind::success, toastDuration);
}
