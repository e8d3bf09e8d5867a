// The local account backend (tools/devbackend) as the client meets it: the
// real program on free loopback ports with a data folder of its own, spoken
// to over HTTPS that trusts only the CA the backend made at its start.
#include "common/json.h"
#include "models/node.h"
#include "models/subscription_usage.h"
#include "services/link_parser.h"

#include "support/await.h"
#include "support/dev_backend.h"
#include "support/wait.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

using testing_support::await;
using testing_support::DevBackend;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// The three REST prefixes the backend serves: the token endpoints, the account and service
// endpoints, and the endpoints that answer only with the right X-Admin-Key header (see admin()).
const QString tokenApi = QStringLiteral("/wp-json/jwt-auth/v1");
const QString serviceApi = QStringLiteral("/wp-json/zelk-sub/v1");
const QString adminApi = QStringLiteral("/wp-json/zelk-dev/v1");
// The demo account of tools/devbackend/data/demo.json, as its README gives it.
const QString demoLogin = QStringLiteral("demo");
// Only this seeded account starts with an active subscription; a freshly registered user has none,
// so the shape and config tests log in with it.
const QString demoPassword = QStringLiteral("demo1234");

// One finished HTTP exchange, copied out of the QNetworkReply before that object is released.
// Tests can then keep and inspect it freely.
struct Reply {
    // Stays 0 when no HTTP answer arrived at all, as with the failed TLS handshake in the
    // free-content test.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray usageHeader; // Subscription-Userinfo
    QByteArray body;
    Json json; // null when the body is not JSON
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A JWT is ASCII (base64url segments and dots), so toLatin1 loses nothing; the forged tokens of
// the tamper test go through here unchanged too.
Headers bearer(const QString &token)
{
    return {{"Authorization", "Bearer " + token.toLatin1()}};
}

// Requests to one origin over a TLS configuration of our choice.
class Client {
public:
    // With an empty caFile the default CA list stays, which is how the untrusting client is built.
    // Otherwise the list is replaced by the certificates read from the file, so only the backend's
    // own CA is accepted.
    Client(QString origin, const QString &caFile) : origin_(std::move(origin))
    {
        tls_ = QSslConfiguration::defaultConfiguration();
        if (!caFile.isEmpty())
            tls_.setCaCertificates(QSslCertificate::fromPath(caFile));
    }

    // A GET has an empty body, so exchange adds no Content-Type header to it.
    Reply get(const QString &path, const Headers &headers = {}) { return send("GET", path, {}, headers); }
    Reply post(const QString &path, const QByteArray &body = {}, const Headers &headers = {})
    {
        return send("POST", path, body, headers);
    }
    // Serialises with dump() and goes through the raw-bytes overload; the body is then non-empty,
    // so exchange marks it as JSON.
    Reply post(const QString &path, const Json &body, const Headers &headers = {})
    {
        return post(path, QByteArray::fromStdString(body.dump()), headers);
    }
    // A URL given by the backend itself (a subscription link).
    Reply fetch(const QString &url) { return await(exchange("GET", QUrl(url), {}, {}), 30s); }

private:
    Reply send(const QByteArray &method, const QString &path, const QByteArray &body, const Headers &headers)
    {
        return await(exchange(method, QUrl(origin_ + path), body, headers), 30s);
    }

    // Parameters are taken by value so the coroutine frame holds its own copies across the
    // co_await, independent of the caller's objects.
    QCoro::Task<Reply> exchange(QByteArray method, QUrl url, QByteArray body, Headers headers)
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(tls_);
        // 20000 ms, so a stalled transfer is aborted by Qt before the 25 s wait below runs out.
        request.setTransferTimeout(20000);
        // The JSON content type is set for every non-empty body, malformed ones included, so the
        // bad-body cases reach the backend labelled as JSON. GET and the empty-body POSTs
        // (validate, remove, pay, cancel) carry none.
        if (!body.isEmpty())
            request.setRawHeader("Content-Type", "application/json");
        // Caller headers are set after the content type, so a caller could override it.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // sendCustomRequest takes the verb as bytes, letting one path serve both GET and POST.
        QNetworkReply *reply = network_.sendCustomRequest(request, method, body);
        // Resumes when the reply finishes or after 25 s; the fields below are read either way.
        co_await qCoro(reply).waitForFinished(25s);
        Reply result;
        // The status attribute is invalid when no HTTP response came, and toInt then yields 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        // Kept as raw bytes because the free-content test compares it exactly, charset included.
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.usageHeader = reply->rawHeader("Subscription-Userinfo");
        result.body = reply->readAll();
        // The nullptr callback and false turn exceptions off, so a non-JSON body gives a discarded
        // value instead of throwing. It is replaced by null so tests can index json without
        // checking first.
        result.json = Json::parse(result.body.toStdString(), nullptr, false);
        if (result.json.is_discarded())
            result.json = Json();
        // The reply belongs to the manager; deleteLater frees it at a later event-loop pass, after
        // everything needed has been copied.
        reply->deleteLater();
        co_return result;
    }

    QString origin_;
    QSslConfiguration tls_;
    // One manager per client, used by every exchange of that client.
    QNetworkAccessManager network_;
};

// Any non-string (number, null, missing key turned null) becomes an empty string, so comparisons
// and QString conversions never throw on a wrong type.
std::string text(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

// What a proxy client needs of a node to reach its server.
using NodeKey = std::tuple<QString, QString, int, QString, QString, QString>;

// A missing userId or path becomes "", and a missing network becomes "tcp". A link that leaves
// network out therefore compares equal to a server config that says "tcp", which is how the ss
// entries are built in the config test.
NodeKey keyOf(const ProxyNode &node)
{
    return {node.protocol, node.address, node.port, node.userId.value_or(QString()),
            node.network.value_or(QStringLiteral("tcp")), node.path.value_or(QString())};
}

// Order is kept, so comparing two key lists also compares node order; the config test sorts both
// lists first where order is not meant to matter.
QList<NodeKey> keysOf(const QList<ProxyNode> &nodes)
{
    QList<NodeKey> keys;
    for (const ProxyNode &node : nodes)
        keys.append(keyOf(node));
    return keys;
}

// The body is first decoded by LinkParser and each link it yields is then parsed. Both the base64
// envelope and plain text links come through here.
QList<ProxyNode> nodesOfBody(const QString &body)
{
    return LinkParser::parseAll(LinkParser::decodeSubscriptionBody(body));
}

// The nodes and list shapes carry node objects rather than links; each is turned into a ProxyNode
// with fromJson.
QList<ProxyNode> nodesOfObjects(const Json &objects)
{
    QList<ProxyNode> nodes;
    for (const Json &object : objects)
        nodes.append(ProxyNode::fromJson(object));
    return nodes;
}

// The WordPress error form: the HTTP status, and code, message and data.status.
void expectWordPressError(const Reply &reply, int status, const std::string &code, const std::string &context = {})
{
    // The body is printed on a status mismatch so the actual error is visible.
    EXPECT_EQ(reply.status, status) << context << " " << reply.body.toStdString();
    EXPECT_EQ(text(reply.json.value("code", Json())), code) << context;
    EXPECT_FALSE(text(reply.json.value("message", Json())).empty()) << context;
    // data.status must repeat the HTTP status, so 401 in the status line also means 401 inside the
    // body.
    EXPECT_EQ(reply.json.value("data", Json::object()).value("status", Json()), status) << context;
}

// All tests of the fixture share one backend process and one data folder, started once per suite.
// Each test registers its own user so state left by earlier tests does not matter, and each gets a
// fresh Client.
class DevBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder is created before the backend that uses its path. Teardown resets in the
        // opposite order, so the process is gone before the folder is deleted.
        folder_ = std::make_unique<QTemporaryDir>();
        backend_ = std::make_unique<DevBackend>(folder_->path());
        if (!backend_->waitUntilReady())
            FAIL() << "the devbackend did not start: " << backend_->output().toStdString();
    }
    static void TearDownTestSuite()
    {
        backend_.reset();
        folder_.reset();
    }
    void SetUp() override
    {
        if (!backend_ || backend_->httpsOrigin.isEmpty())
            GTEST_SKIP() << "no backend";
        // A new Client per test, so no network manager state carries over from one test to the
        // next.
        client_ = std::make_unique<Client>(backend_->httpsOrigin, backend_->caFile);
    }

    // A new account with a name no other test uses; its password is "secret-<name>".
    QString registerUser()
    {
        // The counter keeps names apart within one run and the millisecond stamp adds uniqueness,
        // giving for example "user3_<milliseconds>". Only letters, digits and underscores are
        // used, so the name passes the check that refuses "has blank".
        static int counter = 0;
        const QString name = QStringLiteral("user%1_%2").arg(++counter).arg(QDateTime::currentMSecsSinceEpoch());
        const Reply reply = client_->post(serviceApi + QStringLiteral("/register"),
                                          Json{{"username", name.toStdString()},
                                               {"email", (name + QStringLiteral("@example.test")).toStdString()},
                                               {"password", ("secret-" + name).toStdString()}});
        // EXPECT, not ASSERT: gtest's fatal assertions can only be used in functions returning
        // void, and this one returns the name.
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return name;
    }

    // The device name is "Windows PC - " plus the id, which the devices test reads back as
    // "Windows PC - win-second".
    Reply login(const QString &name, const QString &password, const QString &deviceId)
    {
        return client_->post(tokenApi + QStringLiteral("/token"),
                             Json{{"username", name.toStdString()},
                                  {"password", password.toStdString()},
                                  {"device_id", deviceId.toStdString()},
                                  {"device_name", ("Windows PC - " + deviceId).toStdString()},
                                  {"device_type", "desktop"}});
    }

    // Gives an empty string when the login fails, after recording the failure.
    QString tokenOf(const QString &name, const QString &deviceId)
    {
        const Reply reply = login(name, QStringLiteral("secret-") + name, deviceId);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(text(reply.json.value("token", Json())));
    }

    // The key comes from the running backend; any other value, such as "0123", is refused with
    // zelk_dev_admin_key.
    Headers admin() const { return {{"X-Admin-Key", backend_->adminKey}}; }

    // The ASSERT returns only from this helper, and the calling test goes on after a failure
    // unless it checks.
    void setPremiumShape(const char *shape)
    {
        const Reply reply = client_->post(adminApi + QStringLiteral("/settings"), Json{{"premium_shape", shape}}, admin());
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }

    // Static inline members, shared by all tests of the suite and defined in the class itself.
    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline std::unique_ptr<DevBackend> backend_;
    std::unique_ptr<Client> client_;
};

TEST_F(DevBackendTest, RegistersLogsInValidatesAndDescribesTheAccount)
{
    // The same username with a different email must be refused for the login name alone.
    const QString name = registerUser();
    const Json again{{"username", name.toStdString()},
                     {"email", "other-" + name.toStdString() + "@example.test"},
                     {"password", "secret-1"}};
    expectWordPressError(client_->post(serviceApi + "/register", again), 400, "existing_user_login");

    struct Refusal {
        std::string username;
        std::string email;
        std::string password;
        std::string code;
    };
    // Each case breaks one field of an otherwise valid request: an email already taken, a username
    // with a space, an email without "@", and a five-character password.
    const std::vector<Refusal> refusals{
        {"new_one", name.toStdString() + "@example.test", "secret-1", "existing_user_email"},
        {"has blank", "b@example.test", "secret-1", "invalid_username"},
        {"no_email", "nobody", "secret-1", "invalid_email"},
        {"short_pw", "short@example.test", "12345", "weak_password"},
    };
    // The expected code doubles as the failure context, so a failing case names itself.
    for (const Refusal &refusal : refusals) {
        const Json body{{"username", refusal.username}, {"email", refusal.email}, {"password", refusal.password}};
        expectWordPressError(client_->post(serviceApi + "/register", body), 400, refusal.code, refusal.code);
    }

    // Wrong password and unknown user look alike.
    expectWordPressError(login(name, "wrong", "win-a"), 403, "[jwt_auth] incorrect_password");
    // An unknown user gets the same 403 code as a wrong password, so a login attempt cannot tell
    // which names exist.
    expectWordPressError(login("nobody_here", "secret", "win-a"), 403, "[jwt_auth] incorrect_password");

    // Login by e-mail address; the answer names the user as the client reads it.
    const Reply loggedIn = login(name + "@EXAMPLE.test", "secret-" + name, "win-a");
    // The address was typed in upper case ("@EXAMPLE.test"), so a 200 here means the email lookup
    // ignores case.
    ASSERT_EQ(loggedIn.status, 200) << loggedIn.body.toStdString();
    const QString token = QString::fromStdString(text(loggedIn.json["token"]));
    // A JWT is header.payload.signature, hence two dots.
    EXPECT_EQ(token.count(u'.'), 2);
    EXPECT_EQ(text(loggedIn.json["user_nicename"]), name.toStdString());
    EXPECT_EQ(text(loggedIn.json["user_email"]), name.toStdString() + "@example.test");
    EXPECT_EQ(text(loggedIn.json["user_display_name"]), name.toStdString());

    // Without a header, validation answers 403 here, while /me answers 401 at the end of this
    // test.
    EXPECT_EQ(client_->post(tokenApi + "/token/validate", QByteArray(), bearer(token)).status, 200);
    expectWordPressError(client_->post(tokenApi + "/token/validate"), 403, "jwt_auth_no_auth_header");
    expectWordPressError(client_->post(tokenApi + "/token/validate", QByteArray(), bearer("x.y.z")), 403,
                         "jwt_auth_invalid_token");

    const Reply me = client_->get(serviceApi + "/me", bearer(token));
    ASSERT_EQ(me.status, 200);
    const Json &data = me.json["data"];
    EXPECT_EQ(text(data["user"]["login"]), name.toStdString());
    EXPECT_TRUE(data["user"]["id"].is_number_integer());
    // A new account has no subscription: inactive, status "none", and null expiry and plan.
    EXPECT_EQ(data["summary"], (Json{{"active", false}, {"status", "none"}, {"expires_at", nullptr}, {"plan", nullptr}}));
    EXPECT_TRUE(data["subscriber"].is_null());
    expectWordPressError(client_->get(serviceApi + "/me"), 401, "jwt_auth_no_auth_header");
}

TEST_F(DevBackendTest, RefusesTokensThatWereAlteredOrNeverSigned)
{
    const QString name = registerUser();
    const QString token = tokenOf(name, "win-forge");
    // Splits the token into header, payload and signature for the tampered variants below.
    const QStringList parts = token.split(u'.');
    ASSERT_EQ(parts.size(), 3);
    // Base64url without padding, the encoding JWT segments use.
    auto encode = [](const char *json) {
        return QString::fromLatin1(QByteArray(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    QString flipped = parts[2];
    // Character 3 always changes: 'A' becomes 'B' and anything else becomes 'A'.
    flipped[3] = flipped[3] == u'A' ? u'B' : u'A';
    // The payload with another user id, under the original signature.
    QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    // Puts a "1" in front of the id, so id 42 would read 142; the signature still belongs to the
    // original payload.
    payload.replace("\"user\":{\"id\":", "\"user\":{\"id\":1");

    // In order: a changed signature, an unsigned token with alg "none" and an empty third part, a
    // changed payload under the old signature, and a token with only two parts.
    const QStringList forged{
        parts[0] + u'.' + parts[1] + u'.' + flipped,
        encode(R"({"typ":"JWT","alg":"none"})") + u'.' + parts[1] + u'.',
        parts[0] + u'.' + encode(payload.constData()) + u'.' + parts[2],
        parts[0] + u'.' + parts[1],
    };
    // Each forged token gets 401 from /me and 403 from validate.
    for (const QString &bad : forged) {
        expectWordPressError(client_->get(serviceApi + "/me", bearer(bad)), 401, "jwt_auth_invalid_token",
                             bad.toStdString());
        EXPECT_EQ(client_->post(tokenApi + "/token/validate", QByteArray(), bearer(bad)).status, 403);
    }
    // The untouched token still works, so the refusals above came from the changes and not from
    // the session.
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(token)).status, 200);
}

TEST_F(DevBackendTest, DevicesCountAgainstTheLimitAndAKickedOutDeviceGets401)
{
    const QString name = registerUser();
    const QString first = tokenOf(name, "win-first");
    const QString second = tokenOf(name, "win-second");

    // The first device asks, so it is the one marked current; the list is in login order.
    Reply devices = client_->get(serviceApi + "/devices", bearer(first));
    ASSERT_EQ(devices.status, 200);
    const Json &list = devices.json["data"]["devices"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["device_id"], "win-first");
    EXPECT_EQ(list[0]["is_current"], true);
    EXPECT_EQ(list[1]["device_id"], "win-second");
    EXPECT_EQ(list[1]["is_current"], false);
    EXPECT_EQ(list[1]["device_name"], "Windows PC - win-second");
    EXPECT_EQ(list[1]["ip_address"], "127.0.0.1");
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(text(list[1]["login_time"])), "yyyy-MM-dd HH:mm:ss").isValid());
    // The limit of 3 is what the over-limit login below runs into.
    EXPECT_EQ(devices.json["data"]["max_devices"], 3);
    EXPECT_EQ(devices.json["data"]["current_device_id"], "win-first");

    // Logging in again from a known device renews its session (the old token
    // stops working) and takes no further place.
    const QString renewed = tokenOf(name, "win-second");
    // The renewed login of win-second made its earlier token invalid.
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(second)).status, 401);
    // win-first, win-second and win-third now fill the three places, so win-fourth is refused with
    // the limit repeated in data.
    const QString third = tokenOf(name, "win-third");
    const Reply overLimit = login(name, "secret-" + name, "win-fourth");
    expectWordPressError(overLimit, 403, "zelk_device_limit");
    EXPECT_EQ(overLimit.json["data"]["max_devices"], 3);

    // Kick-out: the removed device's token is refused on /me and /premium-content.
    EXPECT_EQ(client_->post(serviceApi + "/devices/win-second/remove", QByteArray(), bearer(first)).status, 200);
    expectWordPressError(client_->get(serviceApi + "/me", bearer(renewed)), 401, "zelk_device_logged_out");
    expectWordPressError(client_->get(serviceApi + "/premium-content", bearer(renewed)), 401, "zelk_device_logged_out");
    // Like the JWT plug-in, validation looks at the token alone: the kicked-out
    // device learns of it from the 401 of its next call.
    EXPECT_EQ(client_->post(tokenApi + "/token/validate", QByteArray(), bearer(renewed)).status, 200);
    // Removing another device leaves the caller's own session valid.
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(first)).status, 200);

    // A device cannot remove itself (400), and win-second, removed above, is now unknown (404).
    expectWordPressError(client_->post(serviceApi + "/devices/win-first/remove", QByteArray(), bearer(first)), 400,
                         "zelk_cannot_remove_current");
    expectWordPressError(client_->post(serviceApi + "/devices/win-second/remove", QByteArray(), bearer(first)), 404,
                         "zelk_device_not_found");

    // Only win-third is left besides the caller, so exactly one is removed and its token gets 401.
    const Reply others = client_->post(serviceApi + "/devices/remove-all-others", QByteArray(), bearer(first));
    ASSERT_EQ(others.status, 200);
    EXPECT_EQ(others.json["data"]["removed"], 1);
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(third)).status, 401);

    // Logging out the current device, with the body the client sends.
    const Reply out = client_->post(serviceApi + "/devices/logout", Json{{"device_id", "win-first"}}, bearer(first));
    EXPECT_EQ(out.status, 200) << out.body.toStdString();
    // After logout, the first token is refused. Logging in again gives a single device, since all
    // others were removed before.
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(first)).status, 401);
    const QString back = tokenOf(name, "win-first");
    devices = client_->get(serviceApi + "/devices", bearer(back));
    EXPECT_EQ(devices.json["data"]["devices"].size(), 1u);
}

TEST_F(DevBackendTest, AnOrderPaidThroughTheAdminEndpointExtendsTheSubscription)
{
    // The plan list needs no token.
    const Reply plans = client_->get(serviceApi + "/plans");
    ASSERT_EQ(plans.status, 200);
    ASSERT_EQ(plans.json["data"].size(), 3u);
    const Json &monthly = plans.json["data"][0];
    const Json &quarterly = plans.json["data"][1];
    EXPECT_EQ(monthly["key"], "monthly");
    // The test pins one integer price and one fractional price, so both JSON number forms appear.
    EXPECT_TRUE(monthly["price"].is_number_integer());
    EXPECT_TRUE(quarterly["price"].is_number_float());
    // The 90 days checked here are what the expiry check after payment adds.
    EXPECT_EQ(quarterly["duration"], 90);

    const QString name = registerUser();
    const QString token = tokenOf(name, "win-buyer");
    const Reply created = client_->post(serviceApi + "/orders", Json{{"plan", "quarterly"}}, bearer(token));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString orderNo = QString::fromStdString(text(created.json["data"]["order_no"]));
    // The order number is letters and digits only, so it can go into the URL path without
    // escaping.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]+$").match(orderNo).hasMatch()) << orderNo.toStdString();
    EXPECT_EQ(created.json["data"]["status"], "pending");
    // The amount must equal the plan's price exactly, in the same JSON number form.
    EXPECT_EQ(created.json["data"]["amount"], quarterly["price"]);
    const QString orderPath = serviceApi + "/orders/" + orderNo;

    const Reply pay = client_->post(orderPath + "/wechat-pay", QByteArray(), bearer(token));
    ASSERT_EQ(pay.status, 200);
    const std::string link = text(pay.json["data"]["code_url"]);
    EXPECT_TRUE(QString::fromStdString(link).startsWith("weixin://wxpay/bizpayurl?pr=")) << link;
    // Asking again for a pending order gives the same pay link, not a new one.
    EXPECT_EQ(client_->post(orderPath + "/wechat-pay", QByteArray(), bearer(token)).json["data"]["code_url"], link);
    EXPECT_EQ(client_->get(orderPath, bearer(token)).json["data"]["status"], "pending");

    // Only the admin key pays.
    expectWordPressError(client_->post(adminApi + "/orders/" + orderNo + "/pay"), 401, "zelk_dev_admin_key");
    // A wrong key is refused with the same code as a missing one.
    expectWordPressError(client_->post(adminApi + "/orders/" + orderNo + "/pay", QByteArray(), {{"X-Admin-Key", "0123"}}),
                         401, "zelk_dev_admin_key");
    // The refused payments left the order pending.
    EXPECT_EQ(client_->get(orderPath, bearer(token)).json["data"]["status"], "pending");
    // Taken just before paying, so the expiry must be within 120 s of paidAround + 90 × 86400; for
    // paidAround T the target is T + 7776000.
    const qint64 paidAround = QDateTime::currentSecsSinceEpoch();
    ASSERT_EQ(client_->post(adminApi + "/orders/" + orderNo + "/pay", QByteArray(), admin()).status, 200);
    EXPECT_EQ(client_->get(orderPath, bearer(token)).json["data"]["status"], "paid");

    const Json summary = client_->get(serviceApi + "/me", bearer(token)).json["data"]["summary"];
    EXPECT_EQ(summary["active"], true);
    EXPECT_EQ(summary["status"], "active");
    // The plan's display name as the backend returns it, not its key "quarterly".
    EXPECT_EQ(summary["plan"], "季度套餐");
    EXPECT_NEAR(double(summary["expires_at"].get<qint64>()), double(paidAround + 90 * 86400), 120.0);

    // A paid order cannot be cancelled or paid for again.
    const Reply cancelPaid = client_->post(orderPath + "/cancel", QByteArray(), bearer(token));
    // Cancelling a paid order is not an error: it answers 200 and reports cancelled as false.
    EXPECT_EQ(cancelPaid.status, 200);
    EXPECT_EQ(cancelPaid.json["data"]["cancelled"], false);
    expectWordPressError(client_->post(orderPath + "/wechat-pay", QByteArray(), bearer(token)), 400, "zelk_order_paid");

    // A cancelled order stays cancelled.
    const Reply second = client_->post(serviceApi + "/orders", Json{{"plan", "monthly"}}, bearer(token));
    const QString secondPath = serviceApi + "/orders/" + QString::fromStdString(text(second.json["data"]["order_no"]));
    EXPECT_EQ(client_->post(secondPath + "/cancel", QByteArray(), bearer(token)).json["data"]["cancelled"], true);
    EXPECT_EQ(client_->get(secondPath, bearer(token)).json["data"]["status"], "cancelled");
    expectWordPressError(client_->post(secondPath + "/wechat-pay", QByteArray(), bearer(token)), 400,
                         "zelk_order_cancelled");
    expectWordPressError(
        client_->post(adminApi + "/orders/" + QString::fromStdString(text(second.json["data"]["order_no"])) + "/pay",
                      QByteArray(), admin()),
        400, "zelk_order_cancelled");

    // Orders belong to their buyer; plans must exist.
    const QString stranger = tokenOf(registerUser(), "win-stranger");
    expectWordPressError(client_->get(orderPath, bearer(stranger)), 404, "zelk_order_not_found");
    expectWordPressError(client_->post(serviceApi + "/orders", Json{{"plan", "lifetime"}}, bearer(token)), 400,
                         "zelk_invalid_plan");
    // An empty object lacks the required plan parameter, which gives a different code from an
    // unknown plan.
    expectWordPressError(client_->post(serviceApi + "/orders", Json::object(), bearer(token)), 400,
                         "rest_missing_callback_param");
    // Creating an order needs a token.
    expectWordPressError(client_->post(serviceApi + "/orders", Json{{"plan", "monthly"}}), 401, "jwt_auth_no_auth_header");
}

TEST_F(DevBackendTest, PremiumContentGivesTheSameNodesInEveryShape)
{
    // The demo account starts with an active subscription, which premium content requires.
    const Reply demo = login(demoLogin, demoPassword, "win-premium");
    ASSERT_EQ(demo.status, 200) << "the demo account of demo.json: " << demo.body.toStdString();
    const QString token = QString::fromStdString(text(demo.json["token"]));
    ASSERT_EQ(client_->get(serviceApi + "/me", bearer(token)).json["data"]["summary"]["active"], true);

    // The text shape is the reference: its nodes, in order, are what every other shape must yield.
    setPremiumShape("text");
    const Reply plain = client_->get(serviceApi + "/premium-content", bearer(token));
    ASSERT_TRUE(plain.json["data"].is_string());
    const QList<NodeKey> expected = keysOf(nodesOfBody(QString::fromStdString(text(plain.json["data"]))));
    // Three nodes; the first two are pinned completely, the third only by protocol.
    ASSERT_EQ(expected.size(), 3);
    EXPECT_EQ(expected[0], NodeKey("vmess", "127.0.0.1", 21080, "2da68cc1-44b1-4c32-951b-d7dfaba899a7", "ws", "/tarvo-ws"));
    EXPECT_EQ(expected[1], NodeKey("vless", "127.0.0.1", 21081, "462a12ad-4579-4407-a941-97a3e92c3ac0", "tcp", ""));
    EXPECT_EQ(std::get<0>(expected[2]), "ss");

    // How the client gets at the nodes of each shape.
    auto htmlToText = [](QString html) {
        return html.replace("<p>", "").replace("</p>", "\n").replace("<br />", "\n").replace("&amp;", "&");
    };
    // The name is sent as premium_shape; the function gets the nodes out of that shape's data.
    struct Shape {
        const char *name;
        std::function<QList<ProxyNode>(const Json &data)> nodes;
    };
    const std::vector<Shape> shapes{
        {"base64", [](const Json &data) {
             // The base64 shape must not contain plain links.
             EXPECT_FALSE(QString::fromStdString(text(data)).contains("://"));
             return nodesOfBody(QString::fromStdString(text(data)));
         }},
        {"html", [&](const Json &data) {
             const QString html = QString::fromStdString(text(data));
             EXPECT_TRUE(html.startsWith("<p>") && html.contains("&amp;")) << html.toStdString();
             return nodesOfBody(htmlToText(html));
         }},
        {"subscribe_url", [&](const Json &data) {
             // The subscriber's own link is fetched and its Subscription-Userinfo header parsed;
             // the total must be 100LL << 30, that is 107374182400 bytes.
             const Reply own = client_->fetch(QString::fromStdString(text(data["subscribe_url"])));
             const SubscriptionUsage usage = SubscriptionUsage::fromHeaders(own.usageHeader, {}, {});
             EXPECT_EQ(usage.totalBytes, 100LL << 30) << "the subscriber's link says what is used";
             // The used bytes and the expiry must both convert to true.
             EXPECT_TRUE(usage.usedBytes() && usage.expiresAt);
             return nodesOfBody(QString::fromUtf8(own.body));
         }},
        {"url", [&](const Json &data) {
             // The link of the url shape is fetched; only its nodes are checked here.
             return nodesOfBody(QString::fromUtf8(client_->fetch(QString::fromStdString(text(data["url"]))).body));
         }},
        {"content", [](const Json &data) { return nodesOfBody(QString::fromStdString(text(data["content"]))); }},
        {"nodes", [](const Json &data) { return nodesOfObjects(data["nodes"]); }},
        {"list", [](const Json &data) {
             EXPECT_TRUE(data.is_array());
             return nodesOfObjects(data);
         }},
    };
    // Each shape is set and fetched in turn, and its keys must equal the text shape's keys in the
    // same order.
    for (const Shape &shape : shapes) {
        setPremiumShape(shape.name);
        const Reply reply = client_->get(serviceApi + "/premium-content", bearer(token));
        ASSERT_EQ(reply.status, 200) << shape.name;
        EXPECT_EQ(keysOf(shape.nodes(reply.json["data"])), expected) << shape.name;
    }

    // A refused setting leaves the shape as it was.
    expectWordPressError(client_->post(adminApi + "/settings", Json{{"premium_shape", "xml"}}, admin()), 400,
                         "rest_invalid_param");
    // Reading the settings also needs the admin key. With it, the shape is still "list", the last
    // one set by the loop, so the refused "xml" changed nothing.
    EXPECT_EQ(client_->get(adminApi + "/settings").status, 401);
    EXPECT_EQ(client_->get(adminApi + "/settings", admin()).json["data"]["premium_shape"], "list");
    // Back to text, since the backend is shared with the other tests of the suite.
    setPremiumShape("text");

    // Without a subscription there are no premium nodes, and the subscription link says so too.
    expectWordPressError(client_->get(serviceApi + "/premium-content", bearer(tokenOf(registerUser(), "win-free"))), 403,
                         "zelk_subscription_inactive");
    // An unknown subscription token in the link path gives 404.
    expectWordPressError(client_->get(serviceApi + "/subscription/not-a-subscriber"), 404, "zelk_invalid_subscription");
}

TEST_F(DevBackendTest, FreeContentIsTheEnvelopeOfBase64LinksOnBothPorts)
{
    // The same answer over HTTPS and plain HTTP; the CA file does not matter for the HTTP origin.
    for (const QString &origin : {backend_->httpsOrigin, backend_->httpOrigin}) {
        Client client(origin, backend_->caFile);
        const Reply reply = client.get(serviceApi + "/free-content");
        ASSERT_EQ(reply.status, 200) << origin.toStdString();
        // Compared as exact bytes, charset included.
        EXPECT_EQ(reply.contentType, "application/json; charset=UTF-8");
        EXPECT_EQ(reply.json["success"], true);
        const QString content = QString::fromStdString(text(reply.json["data"]["content"]));
        // The content is base64-wrapped, so no "://" appears before decoding.
        EXPECT_FALSE(content.contains("://"));
        const QList<ProxyNode> nodes = nodesOfBody(content);
        ASSERT_EQ(nodes.size(), 1);
        EXPECT_EQ(nodes[0].protocol, "ss");
        EXPECT_EQ(nodes[0].address, "127.0.0.1");
        EXPECT_EQ(nodes[0].port, 21083);
        EXPECT_EQ(nodes[0].cipher, "aes-256-gcm");
    }
    // The certificate is checked for real: without the backend's CA the handshake fails.
    Client untrusting(backend_->httpsOrigin, QString());
    const Reply refused = untrusting.get(serviceApi + "/free-content");
    // No HTTP response arrives, so the status stays 0 and only the network error tells what
    // happened.
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.error, QNetworkReply::SslHandshakeFailedError);
}

TEST_F(DevBackendTest, MalformedRequestsGetAClearErrorAndChangeNothing)
{
    const QString name = registerUser();
    const QString token = tokenOf(name, "win-garbage");
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        bool withToken;
        int status;
        std::string code;
    };
    // Bad bodies in order: truncated JSON, an array, a number as username, an empty object (which
    // parses and fails at login with 403), a form-encoded body, missing fields, a whitespace-only
    // login, unquoted keys, invalid UTF-8 bytes 0xFF 0xFE in a string, and an array device_id.
    // Then an unknown route and a GET on a POST-only route.
    const std::vector<Case> cases{
        {"POST", tokenApi + "/token", R"({"username": ")" + name.toUtf8() + R"(", "password": )", false, 400, "rest_invalid_json"},
        {"POST", tokenApi + "/token", "[1, 2]", false, 400, "rest_invalid_param"},
        {"POST", tokenApi + "/token", R"({"username": 5, "password": "x"})", false, 400, "rest_invalid_param"},
        {"POST", tokenApi + "/token", "{}", false, 403, "[jwt_auth] empty_username"},
        {"POST", serviceApi + "/register", "username=x&password=y", false, 400, "rest_invalid_json"},
        {"POST", serviceApi + "/register", R"({"username": "only_name"})", false, 400, "rest_missing_callback_param"},
        {"POST", serviceApi + "/password-reset", R"({"login": "   "})", false, 400, "rest_missing_callback_param"},
        {"POST", serviceApi + "/orders", "{plan: monthly}", true, 400, "rest_invalid_json"},
        {"POST", serviceApi + "/devices/logout", "{\"device_id\": \"\xff\xfe\"}", true, 400, "rest_invalid_json"},
        {"POST", serviceApi + "/devices/logout", R"({"device_id": ["win-garbage"]})", true, 400, "rest_invalid_param"},
        {"GET", serviceApi + "/nothing-here", {}, false, 404, "rest_no_route"},
        {"GET", tokenApi + "/token", {}, false, 404, "rest_no_route"},
    };
    for (const Case &request : cases) {
        const Headers headers = request.withToken ? bearer(token) : Headers{};
        const Reply reply = request.method == "GET" ? client_->get(request.path, headers)
                                                    : client_->post(request.path, request.body, headers);
        const std::string context = request.path.toStdString() + " " + request.body.toStdString();
        expectWordPressError(reply, request.status, request.code, context);
        // Only bodies over 4 bytes are checked for echoes; a short body such as "{}" could appear
        // in any JSON answer.
        if (request.body.size() > 4) {
            EXPECT_FALSE(reply.body.contains(request.body)) << "the answer echoes the body: " << context;
        }
    }
    const Reply json = client_->post(tokenApi + "/token", QByteArray("{\"username\": "));
    // A body cut off after the username key must produce a message that mentions JSON.
    EXPECT_TRUE(QString::fromStdString(text(json.json["message"])).contains("JSON"));

    // Nothing was lost: the session survived the malformed logouts, the
    // password still works, and the state file still reads.
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(token)).status, 200);
    EXPECT_EQ(login(name, "secret-" + name, "win-garbage").status, 200);
    // The state file in the shared data folder must still parse and still hold this user.
    QFile state(QDir(folder_->path()).filePath("state.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const Json document = Json::parse(state.readAll().toStdString(), nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    EXPECT_TRUE(QByteArray::fromStdString(document.dump()).contains(name.toUtf8()));
}

TEST_F(DevBackendTest, PasswordResetRecordsTheMailAndLogsOnlyThatItDid)
{
    const QString name = registerUser();
    const QString oldToken = tokenOf(name, "win-reset");
    const QDir mail(QDir(folder_->path()).filePath("mail"));
    // A baseline count, since other tests of the suite share the mail folder.
    const qsizetype mailsBefore = mail.entryList({"*.eml"}, QDir::Files).size();

    // An unknown login also answers 200 and writes no mail.
    EXPECT_EQ(client_->post(serviceApi + "/password-reset", Json{{"login", "nobody_at_all"}}).status, 200);
    EXPECT_EQ(mail.entryList({"*.eml"}, QDir::Files).size(), mailsBefore);

    // The login is padded with spaces, which must be ignored for the reset to find the user.
    const Reply asked = client_->post(serviceApi + "/password-reset", Json{{"login", "  " + name.toStdString() + "  "}});
    EXPECT_EQ(asked.status, 200);
    // QDir::Time sorts newest first, so the first entry is the mail just written.
    const QStringList mails = mail.entryList({"*.eml"}, QDir::Files, QDir::Time);
    ASSERT_EQ(mails.size(), mailsBefore + 1);
    QFile file(mail.filePath(mails.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString message = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(message.contains("To: " + name + "@example.test"));
    // The key is the word after the marker text of the mail body; an empty capture means the mail
    // did not carry it.
    const QString key = QRegularExpression(R"(有效）：(\w+))").match(message).captured(1);
    ASSERT_FALSE(key.isEmpty()) << message.toStdString();
    // Waits for the log line of the recorded mail before checking that the log holds neither the
    // key nor the address.
    ASSERT_TRUE(waitUntil([] { return backend_->output().contains("mail recorded"); }, 10s));
    EXPECT_FALSE(backend_->output().contains(key));
    EXPECT_FALSE(backend_->output().contains(name + "@example.test"));

    const QString confirm = serviceApi + "/password-reset/confirm";
    expectWordPressError(client_->post(confirm, Json{{"login", name.toStdString()}, {"key", "wrong"}, {"password", "new-secret"}}),
                         400, "invalid_key");
    // The right key with a weak password is refused without using up the key, since the next call
    // succeeds with it.
    expectWordPressError(client_->post(confirm, Json{{"login", name.toStdString()}, {"key", key.toStdString()}, {"password", "123"}}),
                         400, "weak_password");
    EXPECT_EQ(client_->post(confirm, Json{{"login", name.toStdString()}, {"key", key.toStdString()}, {"password", "new-secret"}}).status,
              200);
    // After the reset the old password is refused and the old session gets 401.
    EXPECT_EQ(login(name, "secret-" + name, "win-reset").status, 403);
    EXPECT_EQ(client_->get(serviceApi + "/me", bearer(oldToken)).status, 401);
    EXPECT_EQ(login(name, "new-secret", "win-reset").status, 200);
    // A key works once.
    expectWordPressError(client_->post(confirm, Json{{"login", name.toStdString()}, {"key", key.toStdString()}, {"password", "third-secret"}}),
                         400, "invalid_key");
}

TEST_F(DevBackendTest, ServerConfigurationsMatchTheServedLinks)
{
    QTemporaryDir out;
    QProcess writer;
    // The backend executable, whose path the build supplies as TARVO_DEVBACKEND, writes the server
    // configs to the temporary folder and exits.
    writer.start(QStringLiteral(TARVO_DEVBACKEND), {"--write-server-configs", out.path()});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();

    // What the servers accept, in the same terms as a parsed node.
    QList<NodeKey> served;
    // This parse keeps exceptions on, so a file that is not JSON throws and fails the test.
    auto readJson = [&](const QString &name) {
        QFile file(QDir(out.path()).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return Json::parse(file.readAll().toStdString());
    };
    const Json v2ray = readJson("v2ray-server.json");
    // Each inbound becomes a key: protocol, port, first client's id, stream network, and the ws
    // path or "" when there are no wsSettings.
    for (const Json &inbound : v2ray["inbounds"]) {
        EXPECT_EQ(inbound["listen"], "127.0.0.1");
        const Json &stream = inbound["streamSettings"];
        served.append({QString::fromStdString(text(inbound["protocol"])), "127.0.0.1", inbound["port"].get<int>(),
                       QString::fromStdString(text(inbound["settings"]["clients"][0]["id"])),
                       QString::fromStdString(text(stream["network"])),
                       QString::fromStdString(text(stream.value("wsSettings", Json::object()).value("path", Json())))});
    }
    // One file per ss server; its password goes where keyOf puts userId, with network "tcp" and an
    // empty path.
    for (const QString &name : QDir(out.path()).entryList({"ss-server-*.json"})) {
        const Json ss = readJson(name);
        EXPECT_EQ(ss["server"], "127.0.0.1");
        served.append({"ss", "127.0.0.1", ss["server_port"].get<int>(), QString::fromStdString(text(ss["password"])),
                       "tcp", ""});
    }

    // Set again so the premium content is plain links whatever shape an earlier test left.
    setPremiumShape("text");
    const QString token = QString::fromStdString(text(login(demoLogin, demoPassword, "win-configs").json["token"]));
    QList<ProxyNode> linked = nodesOfBody(QString::fromStdString(
        text(client_->get(serviceApi + "/premium-content", bearer(token)).json["data"])));
    linked += nodesOfBody(QString::fromStdString(text(client_->get(serviceApi + "/free-content").json["data"]["content"])));
    QList<NodeKey> links = keysOf(linked);
    // Both lists are sorted because configs and links come in different orders; the comparison is
    // of sets of keys.
    std::sort(served.begin(), served.end());
    std::sort(links.begin(), links.end());
    EXPECT_EQ(served, links);
    for (const ProxyNode &node : linked) {
        if (node.protocol == "ss") {
            EXPECT_EQ(node.cipher, "aes-256-gcm");
        }
    }

    // The config is also checked by v2ray's own -test run when the executable is on the PATH.
    if (QStandardPaths::findExecutable("v2ray").isEmpty())
        GTEST_SKIP() << "v2ray is not installed";
    QProcess check;
    check.start("v2ray", {"-test", "-config", QDir(out.path()).filePath("v2ray-server.json")});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

// Tests that need a backend of their own.

TEST(DevBackendProcess, KeepsAccountsTokensAndTheCaAcrossARestart)
{
    // The first backend lives only inside the block, so it has stopped before the restart below;
    // the token and CA bytes are kept outside it.
    QTemporaryDir folder;
    QString token;
    QByteArray ca;
    {
        DevBackend backend(folder.path());
        ASSERT_TRUE(backend.waitUntilReady()) << backend.output().toStdString();
        Client client(backend.httpsOrigin, backend.caFile);
        ASSERT_EQ(client.post(serviceApi + "/register",
                              Json{{"username", "keeper"}, {"email", "keeper@example.test"}, {"password", "keeper-password"}})
                      .status,
                  201);
        // Logs in with only a device id, without the device name and type the fixture sends.
        token = QString::fromStdString(text(
            client.post(tokenApi + "/token", Json{{"username", "keeper"}, {"password", "keeper-password"}, {"device_id", "win-k"}})
                .json["token"]));
        ASSERT_FALSE(token.isEmpty());
        QFile caFile(backend.caFile);
        ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
        ca = caFile.readAll();
    }
    const QDir dir(folder.path());
    QFile state(dir.filePath("state.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    // The password must not be stored in clear.
    EXPECT_FALSE(state.readAll().contains("keeper-password"));
    // Each secret file must have no group or other read and write bits.
    for (const char *secret : {"state.json", "jwt-secret", "tls/ca.key", "tls/server.key"})
        EXPECT_EQ(QFile::permissions(dir.filePath(secret)) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions())
            << secret;

    // A second process on the same folder. The old token still validates and the CA file has the
    // same bytes, so both were kept.
    DevBackend again(folder.path());
    ASSERT_TRUE(again.waitUntilReady()) << again.output().toStdString();
    Client client(again.httpsOrigin, again.caFile);
    EXPECT_EQ(client.post(tokenApi + "/token/validate", QByteArray(), bearer(token)).status, 200);
    EXPECT_EQ(client.get(serviceApi + "/me", bearer(token)).json["data"]["user"]["login"], "keeper");
    EXPECT_EQ(client.post(tokenApi + "/token", Json{{"username", "keeper"}, {"password", "keeper-password"}}).status, 200);
    QFile caFile(again.caFile);
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(caFile.readAll(), ca);
}

TEST(DevBackendProcess, RefusesToStartOnAStateFileThatDoesNotReadAndLeavesIt)
{
    QTemporaryDir folder;
    // The state is cut off inside a user object, so it cannot parse.
    const QByteArray broken = R"({"version": 1, "users": [{"id": 1, "login": )";
    {
        QFile state(QDir(folder.path()).filePath("state.json"));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write(broken);
    }
    DevBackend backend(folder.path());
    // The backend must exit on its own with a non-zero code and leave the file byte for byte as
    // written.
    const std::optional<int> exitCode = backend.waitForExit();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_NE(*exitCode, 0);
    EXPECT_TRUE(backend.output().contains("state file")) << backend.output().toStdString();
    EXPECT_TRUE(backend.output().contains("left as it is")) << backend.output().toStdString();
    QFile state(QDir(folder.path()).filePath("state.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), broken);
}

TEST(DevBackendProcess, PaysPendingOrdersByItselfWhenAutoPayIsOn)
{
    QTemporaryDir folder;
    // Orders are paid by the backend itself after 1 s, as the startup log must confirm.
    DevBackend backend(folder.path(), {"--auto-pay-after", "1"});
    ASSERT_TRUE(backend.waitUntilReady()) << backend.output().toStdString();
    EXPECT_TRUE(backend.output().contains("auto-pay: after 1 s"));
    Client client(backend.httpsOrigin, backend.caFile);
    const QString token = QString::fromStdString(text(
        client.post(tokenApi + "/token", Json{{"username", demoLogin.toStdString()}, {"password", demoPassword.toStdString()}})
            .json["token"]));
    const Reply created = client.post(serviceApi + "/orders", Json{{"plan", "monthly"}}, bearer(token));
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.json["data"]["status"], "pending");
    const QString orderPath = serviceApi + "/orders/" + QString::fromStdString(text(created.json["data"]["order_no"]));

    // The predicate asks the backend at most once per 200 ms however often it is called; the
    // invalid timer makes the first call ask at once.
    QElapsedTimer sincePoll;
    std::string status;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (sincePoll.isValid() && sincePoll.elapsed() < 200)
                return false;
            sincePoll.start();
            // The last status seen is kept so a timeout reports it.
            status = text(client.get(orderPath, bearer(token)).json["data"]["status"]);
            return status == "paid";
        },
        20s))
        << status;
}

} // namespace
