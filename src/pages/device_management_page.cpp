/*
 * Shows the account's logged-in devices in a stack of three views: the waiting view, the failure
 * view with "重试", and the list. _loadDevices sets loading_, error_ and devices_, and render()
 * picks the view from them, with fillList rebuilding the list each time. A kick-out, either of one
 * device after its card's dialog or of all others from the title bar, runs through reportKickOut,
 * which toasts the outcome and reloads on success. Each coroutine checks a QPointer and isOpen
 * after it resumes, so a page closed or deleted meanwhile is left untouched.
 */
#include "pages/device_management_page.h"

#include "common/async.h"
#include "i18n/user_message.h"
#include "pages/time_format.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/overlay_dialog.h"
#include "pages/widgets/pill.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/section.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "controllers/account_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// How long each toast of this page stays up.
constexpr std::chrono::milliseconds toastDuration{4000};

// A fixed square label showing one icon. The object name lets the style sheet and lookups find it.
QLabel *iconLabel(Icon icon, const QColor &color, int size, const QString &name, QWidget *parent)
{
    auto *label = plainLabel(parent);
    label->setObjectName(name);
    label->setPixmap(iconPixmap(icon, color, size));
    label->setFixedSize(size, size);
    return label;
}

// A label with its own font and text colour, set directly rather than through the page's style
// sheet.
QLabel *textLabel(const QString &text, const QString &name, int pixelSize, QFont::Weight weight, const QColor &color,
                  QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    label->setFont(style::font(pixelSize, weight));
    label->setStyleSheet(style::labelSheet(color));
    return label;
}

// A rounded box of the list (the count, or the note that there is nothing).
QFrame *box(const QString &name, QWidget *parent)
{
    // WA_StyledBackground makes the style sheet's background, chosen by the object name, get
    // painted on this plain frame.
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    return frame;
}

// The kick-outs, each giving the message of its success.
QCoro::Task<QString> removeOne(AccountController &account, QString deviceId)
{
    // A failure propagates out of the co_await, so the message below is returned only when the
    // removal succeeded.
    co_await account.removeDevice(std::move(deviceId));
    co_return DeviceManagementPage::tr("设备已踢出");
}

QCoro::Task<QString> removeOthers(AccountController &account)
{
    const qint64 removed = co_await account.removeOtherDevices();
    // %n picks the plural form from the count the account returns, cast to int for tr(). For
    // example, 2 removed gives the form for two devices.
    co_return DeviceManagementPage::tr("已踢出 %n 个设备", nullptr, int(removed));
}

// The confirmation before a device is kicked out.
class RemoveDeviceDialog : public OverlayDialog {
public:
    // `confirmed` runs only from the kick-out button, never on cancel.
    RemoveDeviceDialog(QWidget *host, const QString &deviceName, std::function<void()> confirmed)
        : OverlayDialog(host, 340)
    {
        setObjectName(QStringLiteral("removeDeviceDialog"));
        QVBoxLayout *layout = cardLayout();
        layout->setSpacing(14);
        layout->addWidget(textLabel(DeviceManagementPage::tr("确认踢出"), QStringLiteral("dialogTitle"), 18, QFont::Bold,
                                    style::text, card()));
        QLabel *question =
            textLabel(DeviceManagementPage::tr("确定要踢出设备 \"%1\" 吗？该设备的登录状态将失效。").arg(deviceName),
                      QStringLiteral("dialogText"), 14, QFont::Normal, style::secondaryText, card());
        question->setWordWrap(true);
        layout->addWidget(question);

        QPushButton *cancel =
            addAction(DeviceManagementPage::tr("取消"), QStringLiteral("cancelButton"), QStringLiteral("neutral"));
        QPushButton *confirm =
            addAction(DeviceManagementPage::tr("踢出"), QStringLiteral("confirmButton"), QStringLiteral("red"));
        connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
        connect(confirm, &QPushButton::clicked, this, [this, confirmed = std::move(confirmed)] {
            // The dialog is closed before the action runs, so the action is free to reload the
            // page.
            done(1);
            confirmed();
        });
    }
};

} // namespace

DeviceManagementPage::DeviceManagementPage(AccountController &account, QWidget *parent)
    : Page(tr("设备管理"), parent), account_(account)
{
    setObjectName(QStringLiteral("deviceManagementPage"));
    // The button sits in the title bar and not in the stacked views, so it stays on screen
    // whichever view is showing. render() alone decides whether it is visible.
    removeAllOthers_ = new QPushButton(tr("踢出其他"), titleBar());
    removeAllOthers_->setObjectName(QStringLiteral("removeAllOthersButton"));
    removeAllOthers_->setProperty("variant", QStringLiteral("text"));
    removeAllOthers_->setCursor(Qt::PointingHandCursor);
    titleBar()->layout()->addWidget(removeAllOthers_);
    connect(removeAllOthers_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_removeAllOthers(), QStringLiteral("踢出其他设备")); });

    // The views are added in the order waiting, failure, list. render() switches between them by
    // widget, not by index.
    views_ = new QStackedWidget(this);
    content()->addWidget(views_, 1);

    waiting_ = makeWaitingView(views_);
    views_->addWidget(waiting_);

    failed_ = new QWidget(views_);
    auto *failedLayout = new QVBoxLayout(failed_);
    failedLayout->setContentsMargins(32, 0, 32, 0);
    failedLayout->setSpacing(12);
    failedLayout->addStretch();
    failedLayout->addWidget(iconLabel(Icon::error, style::errorRed, 48, QStringLiteral("loadErrorIcon"), failed_), 0,
                            Qt::AlignHCenter);
    errorText_ = textLabel(QString(), QStringLiteral("loadErrorText"), 14, QFont::Normal, style::text, failed_);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedLayout->addWidget(errorText_);
    failedLayout->addSpacing(4);
    auto *retry = new QPushButton(tr("重试"), failed_);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setProperty("variant", QStringLiteral("outlined"));
    retry->setIcon(QIcon(iconPixmap(Icon::refresh, style::seed, 18)));
    retry->setCursor(Qt::PointingHandCursor);
    failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failedLayout->addStretch();
    views_->addWidget(failed_);
    // Retry reloads the whole list. _loadDevices clears error_ first, so the failure view gives
    // way to the waiting view.
    connect(retry, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_loadDevices(), QStringLiteral("加载设备")); });

    list_ = new QWidget(views_);
    auto *listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    column_ = addScrollingColumn(listLayout);
    column_->setSpacing(12);
    views_->addWidget(list_);

    // This must come after every view is built, because _loadDevices calls render() before its
    // first suspension.
    startWithoutWaiting(_loadDevices(), QStringLiteral("加载设备"));
}

DeviceManagementPage::~DeviceManagementPage() = default;

Icon DeviceManagementPage::_getDeviceIcon(const QString &deviceType)
{
    // The comparisons are exact and case-sensitive, so "Mobile" or an empty type gets the computer
    // icon.
    if (deviceType == u"mobile")
        return Icon::phone;
    if (deviceType == u"tablet")
        return Icon::tablet;
    return Icon::computer;
}

QCoro::Task<void> DeviceManagementPage::_loadDevices()
{
    // The waiting view appears at once. It stays until the request returns, whether with devices
    // or with a failure.
    loading_ = true;
    error_.reset();
    render();

    QPointer<DeviceManagementPage> self(this);
    // The result goes into a local first, and the exception is caught and kept, so nothing on the
    // page is touched until self and isOpen have been checked.
    DeviceList loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await account_.devices();
    } catch (...) {
        failure = std::current_exception();
    }
    // A page that is gone or no longer open drops the result. loading_ is then left as it was.
    if (!self || !self->isOpen())
        co_return;
    if (failure) {
        // On failure devices_ keeps the previous list, so render() still shows or hides "踢出其他"
        // from the last good load.
        self->error_ = userMessage(failure);
        self->loading_ = false;
        self->render();
        co_return;
    }
    self->devices_ = std::move(loaded);
    self->loading_ = false;
    self->render();
}

QCoro::Task<void> DeviceManagementPage::_removeDevice(QString deviceId)
{
    // When the account is logged out, nothing is sent and no toast is shown.
    if (!account_.isLoggedIn())
        co_return;
    co_await reportKickOut(removeOne(account_, std::move(deviceId)));
}

QCoro::Task<void> DeviceManagementPage::_removeAllOthers()
{
    if (!account_.isLoggedIn())
        co_return;
    co_await reportKickOut(removeOthers(account_));
}

QCoro::Task<void> DeviceManagementPage::reportKickOut(QCoro::Task<QString> kickOut)
{
    QPointer<DeviceManagementPage> self(this);
    QString done;
    std::exception_ptr failure;
    try {
        // The task is only awaited here, so the removal and its success message both happen inside
        // this try.
        done = co_await std::move(kickOut);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before any member or toast is touched, because the await may outlast the page.
    if (!self || !self->isOpen())
        co_return;
    if (failure) {
        self->toast(tr("操作失败: %1").arg(userMessage(failure)), true);
        co_return;
    }
    // The success toast is queued before the reload, so it is already up while the waiting view
    // shows.
    self->toast(done, false);
    co_await self->_loadDevices();
}

void DeviceManagementPage::toast(const QString &text, bool isError)
{
    Toaster::of(this).queue(text, isError ? ToastKind::error : ToastKind::success, toastDuration);
}

void DeviceManagementPage::render()
{
    // "踢出其他" is shown only with two or more devices, e.g. 1 device hides it and 2 shows it. It is
    // disabled while a load is running so it cannot be pressed twice.
    removeAllOthers_->setVisible(devices_.devices.size() >= 2);
    removeAllOthers_->setEnabled(!loading_);
    // Loading takes priority over an error, and an error over the list.
    if (loading_) {
        views_->setCurrentWidget(waiting_);
        return;
    }
    if (error_) {
        errorText_->setText(tr("加载失败: %1").arg(*error_));
        views_->setCurrentWidget(failed_);
        return;
    }
    fillList();
    views_->setCurrentWidget(list_);
}

void DeviceManagementPage::fillList()
{
    // Each old widget is hidden and taken off the area at once, so it no longer paints or takes
    // space. Its deletion is left to the event loop through deleteLater, so no widget is deleted
    // while a call of its own may still be running.
    while (QLayoutItem *item = column_->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    // New boxes and cards are parented to the scrolling area that holds the column.
    QWidget *area = column_->parentWidget();

    QFrame *header = box(QStringLiteral("devicesHeader"), area);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 14, 16, 14);
    headerLayout->setSpacing(12);
    const auto count = qint64(devices_.devices.size());
    const qint64 limit = devices_.limit;
    // Green while there is room below the limit, orange at or over it. For example, 3 of 5 is
    // green and 5 of 5 is orange, and so is 0 of a limit of 0.
    const QColor countColor = count < limit ? style::green : style::orange;
    headerLayout->addWidget(iconLabel(Icon::devices, countColor, 24, QStringLiteral("devicesHeaderIcon"), header));
    headerLayout->addWidget(textLabel(tr("已登录 %1/%2 台设备").arg(count).arg(limit),
                                      QStringLiteral("devicesHeaderText"), 15, QFont::Bold, style::text, header),
                            1);
    column_->addWidget(header);

    // The header with the count is shown even when there are no devices, followed by the note.
    if (devices_.devices.isEmpty()) {
        QFrame *empty = box(QStringLiteral("noDevicesBox"), area);
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(24, 28, 24, 28);
        emptyLayout->setSpacing(8);
        QLabel *icon = iconLabel(Icon::devices, style::mutedText, 44, QStringLiteral("noDevicesIcon"), empty);
        emptyLayout->addWidget(icon, 0, Qt::AlignHCenter);
        emptyLayout->addWidget(
            textLabel(tr("暂无在线设备"), QStringLiteral("noDevicesTitle"), 15, QFont::Bold, style::text, empty), 0,
            Qt::AlignHCenter);
        QLabel *hint = textLabel(tr("如果刚登录，请点击右上角刷新或重新进入页面。"), QStringLiteral("noDevicesHint"),
                                 13, QFont::Normal, style::secondaryText, empty);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(hint);
        column_->addWidget(empty);
        return;
    }
    // Each card's remove action starts _removeDevice without waiting. The kick-out itself is
    // reported through the toasts.
    for (const Device &device : devices_.devices)
        column_->addWidget(new DeviceCard(
            device, [this](const QString &id) { startWithoutWaiting(_removeDevice(id), QStringLiteral("踢出设备")); },
            area));
}

DeviceCard::DeviceCard(const Device &device, RemoveAction remove, QWidget *parent)
    : QFrame(parent), remove_(std::move(remove))
{
    setObjectName(QStringLiteral("deviceCard"));
    setAttribute(Qt::WA_StyledBackground);
    // The "current" property lets the style sheet mark this device's card.
    const bool isCurrent = device.isCurrent;
    setProperty("current", isCurrent);

    // deviceId and deviceName are copies, because the kick button's lambda outlives the `device`
    // reference passed in.
    const QString deviceId = device.id;
    QString deviceName = device.name;
    // A device without a name is shown, and asked about in the dialog, as "未知设备".
    if (deviceName.isEmpty())
        deviceName = tr("未知设备");

    auto *layout = new QVBoxLayout(this);
    // Other devices end in a divider and a kick row whose text button carries its own padding, so
    // their bottom margin is smaller: 6 against 14.
    layout->setContentsMargins(16, 14, 16, isCurrent ? 14 : 6);
    layout->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    const Icon icon = DeviceManagementPage::_getDeviceIcon(device.type);
    auto *badge = isCurrent ? new CircleBadge(icon, style::paleGreen, style::green, 40, this)
                            : new CircleBadge(icon, style::track, style::secondaryText, 40, this);
    badge->setObjectName(QStringLiteral("deviceIcon"));
    top->addWidget(badge, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    QLabel *name = textLabel(deviceName, QStringLiteral("deviceName"), 15, QFont::Bold, style::text, this);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameRow->addWidget(name);
    if (isCurrent) {
        auto *currentBadge = new Pill({tr("当前设备"), Qt::white, style::green, std::nullopt}, this);
        currentBadge->setObjectName(QStringLiteral("currentDeviceBadge"));
        nameRow->addWidget(currentBadge);
    }
    nameRow->addStretch();
    texts->addLayout(nameRow);
    const auto detail = [this, texts](const QString &text) {
        QLabel *label = textLabel(text, QStringLiteral("deviceDetail"), 13, QFont::Normal, style::secondaryText, this);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(label);
    };
    detail(tr("登录时间: %1").arg(formatTime(device.loginTime)));
    // The last-active time and the IP address are optional, and their lines are added only when
    // present.
    if (device.lastActive)
        detail(tr("最后活跃: %1").arg(formatTime(device.lastActive)));
    if (device.ipAddress)
        detail(QStringLiteral("IP: ") + *device.ipAddress);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    // The current device gets no divider and no kick button, so it can't be kicked from its own
    // card.
    if (isCurrent)
        return;
    layout->addWidget(divider(this));
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *kick = new QPushButton(tr("踢出设备"), this);
    kick->setObjectName(QStringLiteral("kickButton"));
    kick->setProperty("variant", QStringLiteral("text"));
    kick->setProperty("tone", QStringLiteral("danger"));
    kick->setIcon(QIcon(iconPixmap(Icon::cancel, style::errorRed, 18)));
    kick->setCursor(Qt::PointingHandCursor);
    // A device without an id can't be kicked, because the button is disabled.
    kick->setEnabled(!deviceId.isEmpty());
    actions->addWidget(kick);
    layout->addLayout(actions);
    connect(kick, &QPushButton::clicked, this,
            [this, deviceId, deviceName] { _showRemoveDialog(deviceId, deviceName); });
}

void DeviceCard::_showRemoveDialog(const QString &deviceId, const QString &deviceName)
{
    // The card may be deleted by a list rebuild while the dialog is open. The QPointer then turns
    // a late confirmation into nothing.
    QPointer<DeviceCard> self(this);
    auto *dialog = new RemoveDeviceDialog(this, deviceName, [self, deviceId] {
        if (self)
            self->remove_(deviceId);
    });
    dialog->open();
}
