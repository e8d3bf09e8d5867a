// The account client (AuthService, AccountService) against the real local
// backend over HTTPS, trusting only the backend's own CA beside the system's:
// what a user's session goes through, call by call.
#include "common/errors.h"
#include "common/http.h"
#include "common/json.h"
#include "models/node.h"
#include "services/account_service.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/dev_backend.h"
#include "support/memory_protected_data.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using testing_support::await;
using namespace std::chrono_literals;

namespace {

// One installation of the program: its store, device identity and clients.
class Installation {
public:
    // Each installation stores its settings in its own temporary folder, so installations made in
    // one test get different device ids while sharing the backend.
    Installation(const QString &origin, const QString &hostName)
        : settings_(dir_.filePath(QStringLiteral("settings.sqlite")), std::make_unique<MemoryProtectedData>()),
          devices_(settings_, [hostName] { return hostName; }), auth(settings_, devices_, 10s, origin),
          account(10s, origin)
    {
        // The store must be initialised before the device service reads the identity below.
        await(settings_.init());
        // The account service sends this device's id and name with its calls, so they are set once
        // here.
        account.setDeviceInfo(await(devices_.getDeviceId()), await(devices_.getDeviceName()));
    }

    // An empty string when no token is stored, for example after a failed login.
    QString token() const { return settings_.authToken().value_or(QString()); }
    QString deviceId() { return await(devices_.getDeviceId()); }

private:
    // The folder is declared before the store, so it exists when the store's file path is built in
    // the initializer list.
    QTemporaryDir dir_;
    SettingsService settings_;
    DeviceService devices_;

public:
    // The clients are declared after the store and the device service, so both exist when the
    // clients are constructed from them.
    AuthService auth;
    AccountService account;
};

class AccountClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One backend is shared by every test. If it cannot be started, ASSERT_TRUE stops this
        // test before any call is made.
        backend = testing_support::sharedDevBackend();
        ASSERT_TRUE(backend);
        origin = backend->httpsOrigin;
    }

    // Pays an order as the backend's operator would.
    void payOrder(const QString &orderNo)
    {
        HttpClient http(10s);
        HttpRequest request;
        request.method = "POST";
        // The operator route, authorised by the backend's admin key rather than a user's token.
        request.url = QUrl(origin + QStringLiteral("/wp-json/zelk-dev/v1/orders/") + orderNo + QStringLiteral("/pay"));
        request.headers = {{"X-Admin-Key", backend->adminKey}};
        // The pay request carries an empty body.
        request.body = "";
        EXPECT_EQ(await(http.send(request), 20s).status, 200);
    }

    // Changes how the backend delivers the premium nodes.
    void setPremiumShape(const char *shape)
    {
        HttpClient http(10s);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(origin + QStringLiteral("/wp-json/zelk-dev/v1/settings"));
        request.headers = {{"X-Admin-Key", backend->adminKey}, {"Content-Type", "application/json"}};
        // The JSON body is built by concatenation, with `shape` inserted as given.
        request.body = QByteArray(R"({"premium_shape":")") + shape + R"("})";
        EXPECT_EQ(await(http.send(request), 20s).status, 200) << shape;
    }

    // "u" followed by the first ten characters of a brace-less UUID, so each registration uses a
    // login no earlier test has used.
    static QString uniqueName() { return QStringLiteral("u") + QUuid::createUuid().toString(QUuid::Id128).left(10); }

    testing_support::DevBackend *backend = nullptr;
    QString origin;
};

TEST_F(AccountClientTest, ANewUserRegistersBuysAPlanAndGetsPremiumNodes)
{
    Installation laptop(origin, QStringLiteral("laptop"));
    const QString name = uniqueName();
    // Registration alone stores no token; the login that follows stores it, and token() reads it
    // back.
    await(laptop.auth.registerAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret-pw-1"), name), 20s);
    const AuthUser user = await(laptop.auth.login(name, QStringLiteral("secret-pw-1")), 20s);
    EXPECT_EQ(user.login, name);
    ASSERT_FALSE(laptop.token().isEmpty());
    // The stored token is accepted by the backend's token check.
    EXPECT_EQ(await(laptop.auth.checkToken(laptop.token()), 20s), AuthService::TokenCheck::accepted);

    SubscriptionInfo me = await(laptop.account.getMe(laptop.token()), 20s);
    EXPECT_FALSE(me.summary.active) << "nothing bought yet";

    const QList<Plan> plans = await(laptop.account.getPlans(), 20s);
    ASSERT_EQ(plans.size(), 3);
    // BackendNumber keeps 79.9 decimal and 30 integral, so both forms compare exactly.
    EXPECT_EQ(plans[1].price, BackendNumber(79.9)) << "a decimal price stays decimal";
    EXPECT_EQ(plans[0].price, BackendNumber(qint64(30)));

    // A new order starts as pending and stays unpaid until the operator route pays it.
    const Order order = await(laptop.account.createOrder(laptop.token(), plans[0].key), 20s);
    EXPECT_EQ(order.status, QStringLiteral("pending"));
    const QString link = await(laptop.account.wechatPay(laptop.token(), order.orderNo), 20s);
    // The payment call returns a link in the payment provider's URL scheme.
    EXPECT_TRUE(link.startsWith(QStringLiteral("weixin://wxpay/bizpayurl?"))) << link.toStdString();
    EXPECT_FALSE(await(laptop.account.getOrder(laptop.token(), order.orderNo), 20s).isPaid());

    // Paying through the operator route flips the order to paid. The account then becomes active
    // with the bought plan's label and an expiry date, and premium nodes are delivered.
    payOrder(order.orderNo);
    EXPECT_TRUE(await(laptop.account.getOrder(laptop.token(), order.orderNo), 20s).isPaid());
    me = await(laptop.account.getMe(laptop.token()), 20s);
    EXPECT_TRUE(me.summary.active);
    EXPECT_EQ(me.summary.plan, plans[0].label);
    EXPECT_TRUE(me.summary.expiresAtDate());
    EXPECT_FALSE(await(laptop.account.getPremiumNodes(laptop.token()), 20s).isEmpty());

    // Logging this device out ends its token for the account calls.
    await(laptop.account.logoutCurrentDevice(laptop.token()), 20s);
    // If getMe does not throw, ADD_FAILURE fails the test. A throw must be an ApiException
    // carrying 401.
    try {
        await(laptop.account.getMe(laptop.token()), 20s);
        ADD_FAILURE() << "a logged-out device still reads the account";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
}

TEST_F(AccountClientTest, DevicesAreListedAndRemovedOneByOneOrAllOthers)
{
    // One account logged in on three installations gives three distinct device ids: the laptop
    // registers, then the phone and the tablet log in.
    const QString name = uniqueName();
    Installation laptop(origin, QStringLiteral("laptop"));
    await(laptop.auth.registerAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret-pw-2"), name), 20s);
    await(laptop.auth.login(name, QStringLiteral("secret-pw-2")), 20s);
    Installation phone(origin, QStringLiteral("phone"));
    await(phone.auth.login(name, QStringLiteral("secret-pw-2")), 20s);
    Installation tablet(origin, QStringLiteral("tablet"));
    await(tablet.auth.login(name, QStringLiteral("secret-pw-2")), 20s);

    const Json listed = await(laptop.account.getDevices(laptop.token()), 20s);
    // The Json size is unsigned, hence 3u.
    ASSERT_EQ(listed["devices"].size(), 3u);
    int current = 0;
    // Devices without an "is_current" key count as not current. Exactly one device, the laptop,
    // must be marked current.
    for (const Json &device : listed["devices"])
        current += device.value("is_current", false) ? 1 : 0;
    EXPECT_EQ(current, 1) << "this device is recognised";

    // Removing the phone by its device id ends the phone's token, and the list shrinks from 3 to
    // 2.
    await(laptop.account.removeDevice(laptop.token(), phone.deviceId()), 20s);
    EXPECT_THROW(await(phone.account.getMe(phone.token()), 20s), ApiException) << "the phone is out";
    EXPECT_EQ(await(laptop.account.getDevices(laptop.token()), 20s)["devices"].size(), 2u);

    // After the phone's removal only the tablet is another device, so removeAllOthers reports 1.
    // The laptop's own token keeps working.
    EXPECT_EQ(await(laptop.account.removeAllOthers(laptop.token()), 20s), 1);
    EXPECT_THROW(await(tablet.account.getMe(tablet.token()), 20s), ApiException);
    EXPECT_NO_THROW(await(laptop.account.getMe(laptop.token()), 20s));
}

TEST_F(AccountClientTest, PremiumNodesReadTheSameInEveryShapeTheBackendDelivers)
{
    Installation laptop(origin, QStringLiteral("laptop"));
    // The backend's built-in demo account, so no registration is needed.
    await(laptop.auth.login(QStringLiteral("demo"), QStringLiteral("demo1234")), 20s);
    // One line per node with its name, protocol, address and port, so the comparison ignores
    // fields such as ids that can differ between fetches.
    const auto summary = [](const QList<ProxyNode> &nodes) {
        QStringList lines;
        for (const ProxyNode &node : nodes)
            lines.append(QStringLiteral("%1 %2 %3:%4").arg(node.name, node.protocol, node.address).arg(node.port));
        return lines;
    };
    // The plain-text delivery gives the reference list of three nodes.
    setPremiumShape("text");
    const QStringList expected = summary(await(laptop.account.getPremiumNodes(laptop.token()), 20s));
    ASSERT_EQ(expected.size(), 3) << expected.join(u'\n').toStdString();

    // Each other delivery shape must parse to exactly the reference lines, in the same order.
    for (const char *shape : {"base64", "html", "subscribe_url", "url", "content", "nodes", "list"}) {
        setPremiumShape(shape);
        EXPECT_EQ(summary(await(laptop.account.getPremiumNodes(laptop.token()), 20s)), expected) << shape;
    }
    // The shape is a backend setting shared by all tests, so it is put back to plain text before
    // the test ends.
    setPremiumShape("text");
    await(laptop.account.logoutCurrentDevice(laptop.token()), 20s);
}

TEST_F(AccountClientTest, AnOrderCancelledByTheBuyerCannotBePaid)
{
    Installation laptop(origin, QStringLiteral("laptop"));
    await(laptop.auth.login(QStringLiteral("demo"), QStringLiteral("demo1234")), 20s);
    // The demo account orders the plan with key "monthly".
    const Order order = await(laptop.account.createOrder(laptop.token(), QStringLiteral("monthly")), 20s);
    // After cancelling, the order reads back as cancelled and asking for a payment link throws.
    EXPECT_TRUE(await(laptop.account.cancelOrder(laptop.token(), order.orderNo), 20s));
    EXPECT_EQ(await(laptop.account.getOrder(laptop.token(), order.orderNo), 20s).status, QStringLiteral("cancelled"));
    EXPECT_THROW(await(laptop.account.wechatPay(laptop.token(), order.orderNo), 20s), ApiException);
    await(laptop.account.logoutCurrentDevice(laptop.token()), 20s);
}

TEST_F(AccountClientTest, RefusalsCarryTheBackendsMessage)
{
    Installation laptop(origin, QStringLiteral("laptop"));
    try {
        // A wrong password must throw with 403 and a readable message stripped of markup. If no
        // exception comes, ADD_FAILURE fails the test.
        await(laptop.auth.login(QStringLiteral("demo"), QStringLiteral("wrong-password")), 20s);
        ADD_FAILURE() << "a wrong password logs in";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 403);
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_FALSE(error.message().contains(u'<')) << "markup is cleaned: " << error.message().toStdString();
    }
    // A failed login leaves the store without a token.
    EXPECT_TRUE(laptop.token().isEmpty()) << "nothing is stored";
    // An unknown token is reported as rejected rather than thrown, while an account call with it
    // throws.
    EXPECT_EQ(await(laptop.auth.checkToken(QStringLiteral("forged.token.value")), 20s),
              AuthService::TokenCheck::rejected);
    EXPECT_THROW(await(laptop.account.getMe(QStringLiteral("forged.token.value")), 20s), ApiException);
    // A password reset request for an existing login completes without an error.
    EXPECT_NO_THROW(await(laptop.auth.requestPasswordReset(QStringLiteral("demo")), 20s));
}

} // namespace
