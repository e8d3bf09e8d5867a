// The account dialog, the account screen and the device list, driven as a
// user drives them, against the local account backend over HTTPS. Other
// "devices" of the same account log in with device ids of their own.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/errors.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service_container.h"
#include "pages/account_page.h"
#include "pages/device_management_page.h"
#include "pages/home_page.h"
#include "pages/login_page.h"
#include "pages/plan_page.h"
#include "pages/time_format.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/pill.h"
#include "pages/widgets/section.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "services/account_service.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/dev_backend.h"
#include "support/wait.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ui_test;
using namespace std::chrono_literals;
using testing_support::await;
using testing_support::waitUntil;

namespace {

const QString screenshots = QStringLiteral(TARVO_SCREENSHOT_DIR);
const QString tokenApi = QStringLiteral("/wp-json/jwt-auth/v1");
const QString serviceApi = QStringLiteral("/wp-json/zelk-sub/v1");

struct Account {
    QString login;
    QString password;
    QString email;
};

// Another device of the same account.
struct OtherDevice {
    QString id;
    QString name;
    QString type;
};
const OtherDevice iPhone{QStringLiteral("ios-7f3a"), QStringLiteral("林晓的 iPhone"), QStringLiteral("mobile")};
const OtherDevice iPad{QStringLiteral("ipad-41c0"), QStringLiteral("iPad Air"), QStringLiteral("tablet")};
const OtherDevice pixel{QStringLiteral("android-19be"), QStringLiteral("Pixel 8"), QStringLiteral("mobile")};
const OtherDevice macBook{QStringLiteral("mac-5d21"), QStringLiteral("MacBook Pro"), QStringLiteral("desktop")};

// What the user saw as toasts, in order.
struct ToastLog {
    explicit ToastLog(QWidget *window)
    {
        QObject::connect(&Toaster::of(window), &Toaster::shown, &Toaster::of(window),
                         [this](const QString &text, ToastKind kind) { shown.append({text, kind}); });
    }
    bool saw(const QString &text, ToastKind kind) const { return shown.contains({text, kind}); }
    QList<QPair<QString, ToastKind>> shown;
};

// The colour the icon is drawn in: its first fully opaque pixel.
QColor iconColour(const QLabel *label)
{
    const QImage image = label->pixmap().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor pixel = image.pixelColor(x, y); pixel.alpha() == 255)
                return pixel;
    return {};
}

// The text of the label with this name; empty when there is none.
QString labelText(const QWidget *view, const QString &name)
{
    const auto *label = view ? view->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QString();
}

QStringList labelTexts(const QWidget *view, const QString &name)
{
    QStringList texts;
    for (const QLabel *label : view->findChildren<QLabel *>(name))
        texts.append(label->text());
    return texts;
}

// The value of the InfoRow with this label.
QString rowValue(const QWidget *view, const QString &label)
{
    for (const InfoRow *row : view->findChildren<InfoRow *>())
        if (row->label() == label)
            return row->value();
    return QStringLiteral("(no row %1)").arg(label);
}

class AccountScreensTest : public ::testing::Test {
protected:
    // The real window over the local backend.
    void SetUp() override
    {
        backend = testing_support::sharedDevBackend();
        ASSERT_TRUE(backend);
        start(WorldOptions{.apiOrigin = backend->httpsOrigin});
    }

    // `serve` sets up the in-process backend before the start-up asks it anything.
    void start(WorldOptions options, const std::function<void()> &serve = {})
    {
        toasts.reset();
        world.reset();
        world = std::make_unique<World>(std::move(options));
        if (serve)
            serve();
        world->start();
        Toaster::of(world->window()).hide();
        toasts = std::make_unique<ToastLog>(world->window());
    }

    template <typename T>
    T *find(const QString &name) const
    {
        return world->window()->findChild<T *>(name);
    }
    Navigator *navigator() const { return world->shell()->navigator(); }
    Page *top() const { return navigator()->top(); }
    template <typename T>
    static QPushButton *button(T *view, const char *name)
    {
        return view->template findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QWidget *shownDialog(const QString &name) const
    {
        for (QWidget *dialog : world->window()->findChildren<QWidget *>(name))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    void screenshot(const QString &name)
    {
        QDir().mkpath(screenshots);
        settle();
        const QString file = screenshots + u'/' + name + QStringLiteral(".png");
        EXPECT_TRUE(world->window()->grab().save(file)) << name.toStdString();
    }

    // A new account of the backend, not logged in anywhere.
    Account newAccount()
    {
        static int counter = 0;
        const qint64 stamp = QDateTime::currentMSecsSinceEpoch() % 1000000;
        const QString login = QStringLiteral("lin%1_%2").arg(++counter).arg(stamp);
        const Account account{login, QStringLiteral("secret-") + login, login + QStringLiteral("@tarvo.test")};
        AuthService &auth = world->services().get<AuthService>();
        await(auth.registerAccount(account.email, account.password, account.login), 30s);
        return account;
    }

    // This installation logs in, as the login screens do, and has its summary.
    void logIn(const Account &account)
    {
        await(world->auth().login(account.login, account.password), 30s);
        ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }, 20s));
    }
    QString appToken() { return world->settings().authToken().value_or(QString()); }

    // The same account logged in on another device; its token.
    QString logInElsewhere(const Account &account, const OtherDevice &device)
    {
        const Json body{{"username", toJsonString(account.login)},
                        {"password", toJsonString(account.password)},
                        {"device_id", toJsonString(device.id)},
                        {"device_name", toJsonString(device.name)},
                        {"device_type", toJsonString(device.type)}};
        const HttpResponse response = post(tokenApi + QStringLiteral("/token"), body, {});
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
        const Json answer = Json::parse(response.body.toStdString(), nullptr, false);
        return answer.is_object() ? fromJsonString(answer.value("token", std::string())) : QString();
    }

    // A new account logged in here and on `others` (their tokens in
    // `tokens`, by device id), and its device list opened here.
    DeviceManagementPage *openDevicesWith(const QList<OtherDevice> &others)
    {
        const Account account = newAccount();
        logIn(account);
        for (const OtherDevice &device : others)
            tokens[device.id] = logInElsewhere(account, device);
        return openDevices();
    }

    HttpResponse post(const QString &path, const Json &body, HttpHeaders headers)
    {
        HttpClient http;
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(backend->httpsOrigin + path);
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.headers = headers;
        request.body = QByteArray::fromStdString(body.dump());
        return await(http.send(request), 30s);
    }

    // An order for the plan, paid through the backend's admin door.
    void subscribe(const QString &planKey)
    {
        AccountService account(20s, backend->httpsOrigin);
        const Order order = await(account.createOrder(appToken(), planKey), 30s);
        const QString payPath = QStringLiteral("/wp-json/zelk-dev/v1/orders/") + order.orderNo + QStringLiteral("/pay");
        const HttpResponse paid = post(payPath, Json::object(), {{"X-Admin-Key", backend->adminKey}});
        ASSERT_EQ(paid.status, 200) << paid.body.toStdString();
    }

    // The status /me gives for a token: 200, or the refusal's.
    int meStatus(const QString &token)
    {
        AccountService account(20s, backend->httpsOrigin);
        try {
            await(account.getMe(token), 30s);
            return 200;
        } catch (const ApiException &error) {
            return error.statusCode();
        }
    }

    AccountPage *openAccountPage()
    {
        auto *page = new AccountPage(world->auth(), world->account());
        navigator()->push(page);
        return page;
    }

    // The device list, opened the way a user opens it, once it has loaded.
    DeviceManagementPage *openDevices() { return openDevicesFrom(openAccountPage()); }
    DeviceManagementPage *openDevicesFrom(AccountPage *account)
    {
        click(button(account, "deviceManagementButton"));
        auto *page = qobject_cast<DeviceManagementPage *>(top());
        EXPECT_TRUE(page) << "the device list is on top";
        if (page) {
            EXPECT_TRUE(waitForLoad(page));
        }
        return page;
    }
    // Back to the account screen and into the list again: a new load.
    DeviceManagementPage *reopenDevices(DeviceManagementPage *page)
    {
        click(page->findChild<QWidget *>(QStringLiteral("backButton")));
        auto *account = qobject_cast<AccountPage *>(top());
        EXPECT_TRUE(account);
        return account ? openDevicesFrom(account) : nullptr;
    }
    static bool waitForLoad(DeviceManagementPage *page)
    {
        auto *spinner = page->findChild<Spinner *>(QStringLiteral("spinner"));
        return waitUntil([&] { return !spinner->isVisible(); }, 20s);
    }
    static QList<DeviceCard *> cards(DeviceManagementPage *page)
    {
        QList<DeviceCard *> shown;
        for (DeviceCard *card : page->findChildren<DeviceCard *>())
            if (card->isVisible())
                shown.append(card);
        return shown;
    }
    static DeviceCard *card(DeviceManagementPage *page, const QString &deviceName)
    {
        for (DeviceCard *card : cards(page))
            if (labelText(card, QStringLiteral("deviceName")) == deviceName)
                return card;
        return nullptr;
    }
    static QString header(DeviceManagementPage *page) { return labelText(page, QStringLiteral("devicesHeaderText")); }
    static QColor headerColour(DeviceManagementPage *page)
    {
        return iconColour(page->findChild<QLabel *>(QStringLiteral("devicesHeaderIcon")));
    }

    testing_support::DevBackend *backend = nullptr;
    std::unique_ptr<World> world;
    std::unique_ptr<ToastLog> toasts;
    QHash<QString, QString> tokens;
};

TEST_F(AccountScreensTest, DeviceListShowsEveryDeviceAgainstTheLimit)
{
    const Account account = newAccount();
    logIn(account);
    const QString thisDevice = QStringLiteral("Windows PC - ") + QSysInfo::machineHostName();

    DeviceManagementPage *page = openDevices();
    ASSERT_TRUE(page);
    EXPECT_EQ(header(page), QStringLiteral("已登录 1/3 台设备"));
    EXPECT_EQ(headerColour(page), style::green);
    ASSERT_EQ(cards(page).size(), 1);
    DeviceCard *current = cards(page).first();
    EXPECT_EQ(labelText(current, QStringLiteral("deviceName")), thisDevice);
    ASSERT_TRUE(current->findChild<Pill *>(QStringLiteral("currentDeviceBadge")));
    EXPECT_EQ(current->findChild<Pill *>(QStringLiteral("currentDeviceBadge"))->look().text, QStringLiteral("当前设备"));
    EXPECT_FALSE(button(current, "kickButton")) << "the current device cannot be kicked out";
    EXPECT_FALSE(button(page, "removeAllOthersButton")->isVisible()) << "nothing else to kick out";

    // Two more devices: the list is not refreshed by itself, coming back shows them.
    logInElsewhere(account, iPhone);
    page = reopenDevices(page);
    ASSERT_TRUE(page);
    EXPECT_EQ(header(page), QStringLiteral("已登录 2/3 台设备"));
    EXPECT_EQ(headerColour(page), style::green) << "below the limit";
    EXPECT_TRUE(button(page, "removeAllOthersButton")->isVisible());
    EXPECT_TRUE(button(page, "removeAllOthersButton")->isEnabled());

    logInElsewhere(account, iPad);
    page = reopenDevices(page);
    ASSERT_TRUE(page);
    EXPECT_EQ(header(page), QStringLiteral("已登录 3/3 台设备"));
    EXPECT_EQ(headerColour(page), style::orange) << "at the limit";
    ASSERT_EQ(cards(page).size(), 3);

    const struct {
        QString name;
        Icon icon;
        bool current;
    } expected[] = {{thisDevice, Icon::computer, true},
                    {QStringLiteral("林晓的 iPhone"), Icon::phone, false},
                    {QStringLiteral("iPad Air"), Icon::tablet, false}};
    const QRegularExpression minuteTime(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$)"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        DeviceCard *shown = cards(page).at(i);
        EXPECT_EQ(labelText(shown, QStringLiteral("deviceName")), expected[i].name) << "in the order received";
        EXPECT_EQ(shown->findChild<CircleBadge *>(QStringLiteral("deviceIcon"))->icon(), expected[i].icon);
        EXPECT_EQ(shown->findChild<Pill *>(QStringLiteral("currentDeviceBadge")) != nullptr, expected[i].current);
        const QStringList details = labelTexts(shown, QStringLiteral("deviceDetail"));
        ASSERT_EQ(details.size(), 3) << details.join(u'|').toStdString();
        EXPECT_TRUE(details[0].startsWith(QStringLiteral("登录时间: ")));
        EXPECT_TRUE(minuteTime.match(details[0].mid(6)).hasMatch()) << details[0].toStdString();
        EXPECT_TRUE(details[1].startsWith(QStringLiteral("最后活跃: ")));
        EXPECT_TRUE(minuteTime.match(details[1].mid(6)).hasMatch()) << details[1].toStdString();
        EXPECT_EQ(details[2], QStringLiteral("IP: 127.0.0.1"));
        if (!expected[i].current) {
            EXPECT_TRUE(button(shown, "kickButton") && button(shown, "kickButton")->isEnabled());
        }
    }
    screenshot(QStringLiteral("devices_list"));
}

TEST_F(AccountScreensTest, KickingADeviceAsksFirstThenLogsThatDeviceOut)
{
    DeviceManagementPage *page = openDevicesWith({iPhone, iPad});
    ASSERT_TRUE(page);
    ASSERT_TRUE(card(page, QStringLiteral("林晓的 iPhone")));
    const QString phone = tokens[iPhone.id];
    const QString tablet = tokens[iPad.id];

    // Both ways of changing one's mind leave the device logged in.
    const std::function<void(QWidget *)> backOuts[] = {
        [](QWidget *dialog) { click(button(dialog, "cancelButton")); },
        [](QWidget *dialog) { click(dialog, QPoint(4, 4)); }, // outside the card
    };
    for (const auto &backOut : backOuts) {
        click(button(card(page, QStringLiteral("林晓的 iPhone")), "kickButton"));
        QWidget *dialog = shownDialog(QStringLiteral("removeDeviceDialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("确认踢出"));
        EXPECT_EQ(labelText(dialog, QStringLiteral("dialogText")),
                  QStringLiteral("确定要踢出设备 \"林晓的 iPhone\" 吗？该设备的登录状态将失效。"));
        backOut(dialog);
        EXPECT_FALSE(shownDialog(QStringLiteral("removeDeviceDialog")));
    }
    settle();
    EXPECT_EQ(meStatus(phone), 200);
    EXPECT_EQ(cards(page).size(), 3);

    click(button(card(page, QStringLiteral("林晓的 iPhone")), "kickButton"));
    screenshot(QStringLiteral("devices_kick_confirm"));
    // A toast still on display is not pushed away: the page's own waits its turn.
    Toaster &toaster = Toaster::of(world->window());
    toaster.show(QStringLiteral("已连接 · 香港 01"), ToastKind::info, 60s);
    click(button(shownDialog(QStringLiteral("removeDeviceDialog")), "confirmButton"));
    EXPECT_FALSE(shownDialog(QStringLiteral("removeDeviceDialog"))) << "closes without waiting";
    ASSERT_TRUE(waitUntil([&] { return cards(page).size() == 2; }, 20s)) << "the list reloads";
    EXPECT_EQ(toaster.text(), QStringLiteral("已连接 · 香港 01"));
    EXPECT_FALSE(toasts->saw(QStringLiteral("设备已踢出"), ToastKind::success));
    toaster.hide();
    EXPECT_TRUE(toasts->saw(QStringLiteral("设备已踢出"), ToastKind::success));
    EXPECT_EQ(toaster.text(), QStringLiteral("设备已踢出"));
    EXPECT_FALSE(card(page, QStringLiteral("林晓的 iPhone")));
    EXPECT_EQ(header(page), QStringLiteral("已登录 2/3 台设备"));
    EXPECT_EQ(headerColour(page), style::green);

    EXPECT_EQ(meStatus(phone), 401) << "the kicked device is logged out";
    EXPECT_EQ(meStatus(tablet), 200);
    EXPECT_EQ(meStatus(appToken()), 200);
}

TEST_F(AccountScreensTest, KickingADeviceThatIsAlreadyGoneShowsTheFailureAndKeepsTheList)
{
    DeviceManagementPage *page = openDevicesWith({iPhone, iPad});
    ASSERT_TRUE(page);
    ASSERT_EQ(cards(page).size(), 3);

    // The tablet removes the phone meanwhile.
    AccountService other(20s, backend->httpsOrigin);
    await(other.removeDevice(tokens[iPad.id], iPhone.id), 30s);

    click(button(card(page, QStringLiteral("林晓的 iPhone")), "kickButton"));
    click(button(shownDialog(QStringLiteral("removeDeviceDialog")), "confirmButton"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(toasts->shown.cbegin(), toasts->shown.cend(), [](const auto &toast) {
                return toast.first.startsWith(QStringLiteral("操作失败: ")) && toast.second == ToastKind::error;
            });
        },
        20s));
    const QString failure = toasts->shown.last().first;
    EXPECT_GT(failure.size(), QStringLiteral("操作失败: ").size()) << "the backend's message follows";
    settle();
    EXPECT_EQ(cards(page).size(), 3) << "the list is not reloaded";
    EXPECT_FALSE(toasts->saw(QStringLiteral("设备已踢出"), ToastKind::success));
}

TEST_F(AccountScreensTest, KickingAllOthersReportsHowManyAndReloads)
{
    DeviceManagementPage *page = openDevicesWith({pixel, macBook});
    ASSERT_TRUE(page);
    ASSERT_EQ(cards(page).size(), 3);
    QPushButton *removeAll = button(page, "removeAllOthersButton");
    ASSERT_TRUE(removeAll->isVisible());

    // The reload that follows the toast keeps the button disabled while it runs.
    std::optional<bool> enabledWhileReloading;
    QObject::connect(&Toaster::of(world->window()), &Toaster::shown, page, [&, removeAll] {
        QTimer::singleShot(0, removeAll, [&, removeAll] { enabledWhileReloading = removeAll->isEnabled(); });
    });
    click(removeAll); // no confirmation
    ASSERT_TRUE(waitUntil([&] { return toasts->saw(QStringLiteral("已踢出 2 个设备"), ToastKind::success); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return cards(page).size() == 1; }, 20s));
    EXPECT_EQ(enabledWhileReloading, false);
    EXPECT_EQ(header(page), QStringLiteral("已登录 1/3 台设备"));
    EXPECT_FALSE(removeAll->isVisible()) << "one device left";
    EXPECT_TRUE(cards(page).first()->findChild<Pill *>(QStringLiteral("currentDeviceBadge")));

    EXPECT_EQ(meStatus(tokens[pixel.id]), 401);
    EXPECT_EQ(meStatus(tokens[macBook.id]), 401);
    EXPECT_EQ(meStatus(appToken()), 200);
}

TEST_F(AccountScreensTest, AFailedLoadShowsWhyAndRetryLoadsAgain)
{
    // Without a login nothing is asked of the backend.
    auto *page = new DeviceManagementPage(world->account());
    navigator()->push(page);
    ASSERT_TRUE(waitForLoad(page));
    // The failure's message, without the programmer's "Exception: " of its text form.
    EXPECT_EQ(labelText(page, QStringLiteral("loadErrorText")), QStringLiteral("加载失败: 未登录"));
    EXPECT_EQ(iconColour(page->findChild<QLabel *>(QStringLiteral("loadErrorIcon"))), style::errorRed);
    EXPECT_TRUE(button(page, "retryButton")->isVisible());
    EXPECT_FALSE(button(page, "removeAllOthersButton")->isVisible());
    screenshot(QStringLiteral("devices_error"));

    const Account account = newAccount();
    logIn(account);
    click(button(page, "retryButton"));
    ASSERT_TRUE(waitUntil([&] { return cards(page).size() == 1; }, 20s));
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("loadErrorText"))->isVisible());
    EXPECT_EQ(header(page), QStringLiteral("已登录 1/3 台设备"));

    // This device removed from another one: the backend's refusal is shown, not the old list.
    const QString phone = logInElsewhere(account, iPhone);
    AccountService other(20s, backend->httpsOrigin);
    await(other.removeDevice(phone, await(world->services().get<DeviceService>().getDeviceId())), 30s);
    click(page->findChild<QWidget *>(QStringLiteral("backButton")));
    page = openDevices();
    ASSERT_TRUE(page);
    const QString error = labelText(page, QStringLiteral("loadErrorText"));
    EXPECT_TRUE(error.startsWith(QStringLiteral("加载失败: "))) << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("加载失败: ").size());
    EXPECT_FALSE(error.contains(QStringLiteral("Exception"))) << "a backend refusal shows its message alone";
    EXPECT_TRUE(cards(page).isEmpty());
}

TEST_F(AccountScreensTest, ALoggedOutAccountScreenGivesWayToTheLoginScreen)
{
    openAccountPage();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginPage *>(top()); }));
    EXPECT_EQ(navigator()->count(), 2) << "in the account screen's place";
    click(top()->findChild<QWidget *>(QStringLiteral("backButton")));
    ASSERT_TRUE(waitUntil([&] { return !top(); })) << "back where it was opened from";
    EXPECT_EQ(navigator()->currentWidget(), world->home());

    // Logged out while the device list covers it: it waits until it is shown again.
    const Account account = newAccount();
    logIn(account);
    AccountPage *accountPage = openAccountPage();
    click(button(accountPage, "deviceManagementButton"));
    auto *devices = qobject_cast<DeviceManagementPage *>(top());
    ASSERT_TRUE(devices);
    await(world->auth().logout(), 30s);
    settle();
    EXPECT_EQ(top(), devices) << "the page on top stays";
    click(devices->findChild<QWidget *>(QStringLiteral("backButton")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginPage *>(top()); }));
    EXPECT_EQ(navigator()->count(), 2);
}

TEST_F(AccountScreensTest, AccountScreenShowsTheAccountAndFollowsTheSubscription)
{
    const Account account = newAccount();
    logIn(account);
    AccountPage *page = openAccountPage();
    settle();
    const QStringList sections = [&] {
        QStringList titles;
        for (const Section *section : page->findChildren<Section *>())
            titles.append(section->title());
        return titles;
    }();
    EXPECT_EQ(sections, (QStringList{QStringLiteral("账户"), QStringLiteral("订阅状态")}));
    EXPECT_EQ(rowValue(page, QStringLiteral("用户名")), account.login);
    EXPECT_EQ(rowValue(page, QStringLiteral("昵称")), account.login) << "the backend names new accounts so";
    EXPECT_EQ(rowValue(page, QStringLiteral("邮箱")), account.email);
    // Never subscribed: the backend's own status word, in red.
    Pill *chip = page->findChild<Pill *>();
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->look().text, QStringLiteral("none"));
    EXPECT_EQ(chip->look().foreground, style::red600);
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("planText")));
    EXPECT_EQ(rowValue(page, QStringLiteral("到期")), QStringLiteral("—"));
    EXPECT_EQ(button(page, "planButton")->text(), QStringLiteral("订阅套餐"));
    EXPECT_EQ(page->findChild<IconButton *>(QStringLiteral("refreshButton"))->toolTip(), QStringLiteral("刷新"));
    screenshot(QStringLiteral("account_page_inactive"));

    // Paid meanwhile: the refresh in the title bar brings it in.
    subscribe(QStringLiteral("quarterly"));
    click(page->findChild<IconButton *>(QStringLiteral("refreshButton")));
    ASSERT_TRUE(waitUntil([&] { return button(page, "planButton")->text() == QStringLiteral("续费 / 升级套餐"); }, 20s));
    chip = page->findChild<Pill *>();
    EXPECT_EQ(chip->look().text, QStringLiteral("生效中"));
    EXPECT_EQ(chip->look().foreground, style::darkGreen);
    EXPECT_EQ(labelText(page, QStringLiteral("planText")), QStringLiteral("套餐: 季度套餐"));
    const QString expiry = rowValue(page, QStringLiteral("到期"));
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(expiry == formatDate(today.addDays(90)) || expiry == formatDate(today.addDays(91)))
        << expiry.toStdString();
    screenshot(QStringLiteral("account_page_active"));

    click(button(page, "planButton"));
    EXPECT_TRUE(qobject_cast<PlanPage *>(top()));
    click(top()->findChild<QWidget *>(QStringLiteral("backButton")));
    EXPECT_EQ(top(), page);
}

TEST_F(AccountScreensTest, LoggingOutFromTheAccountScreenLeavesIt)
{
    const Account account = newAccount();
    logIn(account);
    const QString token = appToken();
    AccountPage *page = openAccountPage();
    QPointer<AccountPage> guard(page);
    click(button(page, "logoutButton"));
    ASSERT_TRUE(waitUntil([&] { return !world->auth().state().user; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }));
    EXPECT_FALSE(qobject_cast<AccountPage *>(top())) << "no account screen without a user";
    EXPECT_EQ(meStatus(token), 401) << "the backend logged this device out";
}

TEST_F(AccountScreensTest, AccountDialogShowsTheSubscriptionAndLogsOut)
{
    const Account account = newAccount();
    logIn(account);

    // Not subscribed: the banner offers plans, the dialog says so.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("bannerDetailsButton"))->isVisible());
    world->home()->openAccountDialog();
    QWidget *dialog = shownDialog(QStringLiteral("accountDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("账户信息"));
    EXPECT_EQ(dialog->findChild<CircleBadge *>(QStringLiteral("accountAvatar"))->icon(), Icon::person);
    EXPECT_EQ(labelText(dialog, QStringLiteral("accountName")), account.login);
    EXPECT_EQ(labelText(dialog, QStringLiteral("accountStatus")), QStringLiteral("尚未订阅"));
    EXPECT_FALSE(dialog->findChild<QLabel *>(QStringLiteral("accountPlan")));
    screenshot(QStringLiteral("account_dialog_inactive"));
    click(button(dialog, "closeButton"));
    EXPECT_FALSE(shownDialog(QStringLiteral("accountDialog")));

    subscribe(QStringLiteral("quarterly"));
    await(world->auth().refresh(), 30s);
    QPushButton *details = find<QPushButton>(QStringLiteral("bannerDetailsButton"));
    ASSERT_TRUE(details->isVisible());
    click(details);
    dialog = shownDialog(QStringLiteral("accountDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<CircleBadge *>(QStringLiteral("accountAvatar"))->icon(), Icon::verified);
    EXPECT_EQ(labelText(dialog, QStringLiteral("accountStatus")), QStringLiteral("订阅生效中"));
    EXPECT_EQ(labelText(dialog, QStringLiteral("accountPlan")), QStringLiteral("套餐: 季度套餐"));
    const QString expiry = labelText(dialog, QStringLiteral("accountExpiry"));
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(expiry == QStringLiteral("到期: ") + formatDate(today.addDays(90))
                || expiry == QStringLiteral("到期: ") + formatDate(today.addDays(91)))
        << expiry.toStdString();
    screenshot(QStringLiteral("account_dialog_active"));

    const QString token = appToken();
    click(button(dialog, "logoutButton"));
    ASSERT_TRUE(waitUntil([&] { return !shownDialog(QStringLiteral("accountDialog")); }, 20s));
    EXPECT_FALSE(world->auth().state().user);
    EXPECT_EQ(labelText(world->window(), QStringLiteral("bannerTitle")), QStringLiteral("登录 / 注册"));
    EXPECT_EQ(meStatus(token), 401);
}

// Accounts the local backend cannot produce (no display name, odd summaries,
// no devices at all), served by the in-process backend.
class SparseAccountTest : public AccountScreensTest {
protected:
    void SetUp() override { startLoggedIn(); }
    // `deadline` bounds each backend call.
    void startLoggedIn(std::chrono::milliseconds deadline = 20s)
    {
        AuthUser user;
        user.id = 7;
        user.login = QStringLiteral("zhou");
        const auto prepare = [user](SettingsService &settings) {
            await(settings.setAuthToken(QStringLiteral("t0ken")));
            await(settings.setAuthUser(user));
        };
        start(WorldOptions{.backendDeadline = deadline, .prepare = prepare}, [] {
            FakeBackend &fake = FakeBackend::instance();
            fake.route(tokenApi + QStringLiteral("/token/validate"),
                       [](const auto &) { return FakeBackend::json(200, R"({"code":"jwt_auth_valid_token"})"); });
            fake.route(serviceApi + QStringLiteral("/premium-content"),
                       [](const auto &) { return FakeBackend::json(200, R"({"data":{"nodes":[]}})"); });
        });
    }
    void serve(const QString &path, int status, const QByteArray &body)
    {
        FakeBackend::instance().route(serviceApi + path,
                                      [status, body](const auto &) { return FakeBackend::json(status, body); });
    }
};

TEST_F(SparseAccountTest, TheDialogAndTheAccountScreenShowWhatTheSummaryHolds)
{
    const struct {
        const char *what;
        int status;
        QByteArray me;
        QString chip; // empty: no summary at all
        QString plan, expiry, planButton;
        QString dialogStatus, dialogPlan, dialogExpiry; // empty: no such line
    } cases[] = {
        {"summary not loaded", 500, R"({"message":"维护中"})", {}, {}, {}, "订阅套餐", "尚未订阅", {}, {}},
        {"inactive without a status", 200, R"({"data":{"summary":{"active":false}}})", "已过期", {}, "—", "订阅套餐",
         "尚未订阅", {}, {}},
        {"inactive with status and plan", 200,
         R"({"data":{"summary":{"active":false,"status":"expired","plan":"月度套餐","expires_at":"2024-01-02"}}})",
         "expired", "套餐: 月度套餐", "2024-01-02", "订阅套餐", "尚未订阅", {}, {}},
        {"active without an expiry", 200, R"({"data":{"summary":{"active":true,"plan":"年度套餐"}}})", "生效中",
         "套餐: 年度套餐", "—", "续费 / 升级套餐", "订阅生效中", "套餐: 年度套餐", {}},
        {"active without a plan", 200, R"({"data":{"summary":{"status":"active","expires_at":1893456000}}})", "生效中",
         {}, formatDate(QDateTime::fromSecsSinceEpoch(1893456000).date()), "续费 / 升级套餐", "订阅生效中", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(QStringLiteral("/me"), c.status, c.me);
        try {
            await(world->auth().refresh(), 20s);
        } catch (const ApiException &) {
            // The screens show nothing for a failed refresh.
        }
        AccountPage *page = openAccountPage();
        settle();
        EXPECT_EQ(rowValue(page, QStringLiteral("用户名")), QStringLiteral("zhou"));
        EXPECT_EQ(rowValue(page, QStringLiteral("昵称")), QStringLiteral("—"));
        EXPECT_EQ(rowValue(page, QStringLiteral("邮箱")), QStringLiteral("—"));
        Pill *chip = page->findChild<Pill *>();
        if (c.chip.isEmpty()) {
            EXPECT_FALSE(chip);
            EXPECT_EQ(labelText(page, QStringLiteral("noSubscriptionText")), QStringLiteral("暂无订阅信息"));
        } else {
            ASSERT_TRUE(chip);
            EXPECT_EQ(chip->look().text, c.chip);
            EXPECT_EQ(labelText(page, QStringLiteral("planText")), c.plan);
            EXPECT_EQ(rowValue(page, QStringLiteral("到期")), c.expiry);
        }
        EXPECT_EQ(button(page, "planButton")->text(), c.planButton);
        click(page->findChild<QWidget *>(QStringLiteral("backButton")));

        world->home()->openAccountDialog();
        QWidget *dialog = shownDialog(QStringLiteral("accountDialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(labelText(dialog, QStringLiteral("accountName")), QStringLiteral("zhou")) << "the login name";
        EXPECT_EQ(labelText(dialog, QStringLiteral("accountStatus")), c.dialogStatus);
        EXPECT_EQ(labelText(dialog, QStringLiteral("accountPlan")), c.dialogPlan);
        EXPECT_EQ(labelText(dialog, QStringLiteral("accountExpiry")), c.dialogExpiry);
        click(button(dialog, "closeButton"));
        settle();
    }
}

TEST_F(SparseAccountTest, LoggingOutShowsItIsWorkingAndTakesOneClick)
{
    const QString logoutPath = serviceApi + QStringLiteral("/devices/logout");
    for (const bool fromDialog : {false, true}) {
        SCOPED_TRACE(fromDialog ? "the account dialog" : "the account screen");
        startLoggedIn(1500ms);
        // The backend never finishes its answer: the logout waits for the deadline.
        FakeBackend::instance().route(logoutPath, [](const auto &) {
            HttpTestServer::Reply reply = FakeBackend::json(200, R"({"success":true})");
            reply.stallAfter = 0;
            return std::optional(reply);
        });
        QWidget *view = nullptr;
        if (fromDialog) {
            world->home()->openAccountDialog();
            view = shownDialog(QStringLiteral("accountDialog"));
        } else {
            view = openAccountPage();
        }
        ASSERT_TRUE(view);
        QPointer<QPushButton> logout = button(view, "logoutButton");
        const QString idleText = logout->text();
        const qsizetype before = FakeBackend::instance().requests(logoutPath).size();
        click(logout);
        EXPECT_FALSE(logout->isEnabled());
        EXPECT_EQ(logout->text(), QStringLiteral("正在退出…"));
        EXPECT_NE(idleText, logout->text());
        if (!fromDialog)
            screenshot(QStringLiteral("account_page_logging_out"));
        click(logout);
        settle();
        EXPECT_TRUE(world->auth().state().user) << "still logged in until the backend has been asked";
        ASSERT_TRUE(waitUntil([&] { return !world->auth().state().user; }, 10s));
        EXPECT_EQ(FakeBackend::instance().requests(logoutPath).size() - before, 1);
    }
}

TEST_F(SparseAccountTest, AnEmptyListAndARecordWithoutDetails)
{
    serve(QStringLiteral("/devices"), 200, R"({"data":{"devices":[],"max_devices":3}})");
    DeviceManagementPage *page = openDevices();
    ASSERT_TRUE(page);
    EXPECT_EQ(header(page), QStringLiteral("已登录 0/3 台设备"));
    EXPECT_EQ(headerColour(page), style::green);
    EXPECT_TRUE(cards(page).isEmpty());
    EXPECT_EQ(labelText(page, QStringLiteral("noDevicesTitle")), QStringLiteral("暂无在线设备"));
    EXPECT_EQ(labelText(page, QStringLiteral("noDevicesHint")),
              QStringLiteral("如果刚登录，请点击右上角刷新或重新进入页面。"));
    EXPECT_FALSE(button(page, "removeAllOthersButton")->isVisible());
    screenshot(QStringLiteral("devices_empty"));

    // Only an id: the service fills in the rest; no limit given means 6.
    serve(QStringLiteral("/devices"), 200, R"({"data":{"devices":[{"id":42}, "not a device"]}})");
    page = reopenDevices(page);
    ASSERT_TRUE(page);
    EXPECT_EQ(header(page), QStringLiteral("已登录 1/6 台设备"));
    ASSERT_EQ(cards(page).size(), 1);
    DeviceCard *sparse = cards(page).first();
    EXPECT_EQ(labelText(sparse, QStringLiteral("deviceName")), QStringLiteral("未知设备"));
    EXPECT_EQ(sparse->findChild<CircleBadge *>(QStringLiteral("deviceIcon"))->icon(), Icon::computer);
    EXPECT_EQ(labelTexts(sparse, QStringLiteral("deviceDetail")),
              (QStringList{QStringLiteral("登录时间: 未知"), QStringLiteral("最后活跃: 未知"), QStringLiteral("IP: ")}));
    EXPECT_TRUE(button(sparse, "kickButton")->isEnabled());
}

TEST_F(SparseAccountTest, AnAnswerThatCannotBeReadGivesAClearErrorAndKeepsTheShownList)
{
    serve(QStringLiteral("/devices"), 200,
          R"({"data":{"devices":[{"device_id":"win-a","device_name":"甲"},{"device_id":"win-b","device_name":"乙"}],
              "max_devices":4}})");
    DeviceManagementPage *page = openDevices();
    ASSERT_TRUE(page);
    ASSERT_EQ(cards(page).size(), 2);

    const QByteArray notUtf8("{\"message\":\"\xff\xfe\"}");
    serve(QStringLiteral("/devices/win-b/remove"), 200, notUtf8);
    click(button(card(page, QStringLiteral("乙")), "kickButton"));
    click(button(shownDialog(QStringLiteral("removeDeviceDialog")), "confirmButton"));
    const QString kickError = QStringLiteral("操作失败: 格式错误: 响应内容不是有效的 UTF-8 文本");
    ASSERT_TRUE(waitUntil([&] { return toasts->saw(kickError, ToastKind::error); }, 20s));
    settle();
    EXPECT_EQ(cards(page).size(), 2) << "the list stays as it was";
    EXPECT_EQ(header(page), QStringLiteral("已登录 2/4 台设备"));

    serve(QStringLiteral("/devices"), 200, notUtf8);
    page = reopenDevices(page);
    ASSERT_TRUE(page);
    EXPECT_EQ(labelText(page, QStringLiteral("loadErrorText")),
              QStringLiteral("加载失败: 格式错误: 响应内容不是有效的 UTF-8 文本"));
    EXPECT_TRUE(button(page, "retryButton")->isVisible());
}

} // namespace
