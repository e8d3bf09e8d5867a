#pragma once

#include "models/device.h"
#include "pages/page.h"
#include "pages/widgets/icons.h"

#include <QCoro/QCoroTask>
#include <QFrame>

#include <functional>
#include <optional>

class AccountController;
class QPushButton;
class QStackedWidget;
class QLabel;
class QVBoxLayout;

// The devices logged in to the account, against the account's limit, with
// kick-out of one device or of all others. Loads the list when created;
// reloads after every kick-out that succeeds and on "重试".
class DeviceManagementPage : public Page {
    Q_OBJECT
public:
    explicit DeviceManagementPage(AccountController &account, QWidget *parent = nullptr);
    ~DeviceManagementPage() override;

    // A phone for "mobile", a tablet for "tablet", a computer for any other type.
    static Icon _getDeviceIcon(const QString &deviceType);

private:
    QCoro::Task<void> _loadDevices();
    QCoro::Task<void> _removeDevice(QString deviceId);
    QCoro::Task<void> _removeAllOthers();
    // The green toast with the kick-out's message and a reload, or the red
    // toast with its failure, while the page is open.
    QCoro::Task<void> reportKickOut(QCoro::Task<QString> kickOut);
    void render();
    void fillList();
    bool isOpen() const { return !isFinished(); }
    void toast(const QString &text, bool isError);

    AccountController &account_;
    DeviceList devices_;
    bool loading_ = true;
    std::optional<QString> error_;

    QPushButton *removeAllOthers_;
    QStackedWidget *views_;
    QWidget *waiting_;
    QWidget *failed_;
    QLabel *errorText_;
    QWidget *list_;
    QVBoxLayout *column_;
};

// One device of the list: its icon, name, times and address, and on devices
// other than this one the kick-out button with its confirmation.
class DeviceCard : public QFrame {
    Q_OBJECT
public:
    using RemoveAction = std::function<void(const QString &deviceId)>;

    DeviceCard(const Device &device, RemoveAction remove, QWidget *parent = nullptr);

    // Asks before `remove` runs for the device.
    void _showRemoveDialog(const QString &deviceId, const QString &deviceName);

private:
    RemoveAction remove_;
};
