#include "services/auth_service.h"

#include "common/json.h"
#include "services/account_service.h"
#include "services/device_service.h"
#include "unit/account_test_support.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using account_test::DebugLogCapture;
using account_test::ownHeaderLines;
using account_test::reply;
using account_test::TempSettings;
using testing_support::await;

namespace {

const QList<QByteArray> anonymousWithBody{"Content-Type: application/json", "User-Agent: tarvo/0.1 (Qt)"};

// An AuthService with a real settings store and device identity, against a
// test server.
struct AuthBackend {
    TempSettings settings;
    DeviceService devices{*settings, [] { return u"书房 PC"_s; }};
    HttpTestServer server;
    AuthService auth;

    explicit AuthBackend(HttpTestServer::Handler handler, std::chrono::milliseconds deadline = 5s)
        : server(std::move(handler)), auth(*settings, devices, deadline, server.url(QString()))
    {
    }
    const HttpTestServer::Request &last() const { return server.requests().last(); }
};

HttpTestServer::Handler always(HttpTestServer::Reply answer)
{
    return [answer](const HttpTestServer::Request &) { return answer; };
}

} // namespace

// ---- login ----------------------------------------------------------------------

TEST(AuthServiceLogin, PostsCredentialsWithTheDeviceAndStoresTokenThenUser)
{
    AuthBackend backend(always(reply(200, R"({"token":"eyJ.tok","user_id":77,"user_email":"a@example.com",
        "user_nicename":"alice","user_display_name":"爱丽丝"})")));
    await(backend.settings->setText(u"device.id"_s, u"win-0123abcd-4567-4a"_s));

    const AuthUser user = await(backend.auth.login(u"alice"_s, u" p\"w 密码 "_s));
    EXPECT_EQ(user, (AuthUser{0, u"alice"_s, u"a@example.com"_s, u"爱丽丝"_s})) << "the id is always 0";
    EXPECT_EQ(backend.settings->authToken(), u"eyJ.tok"_s);
    EXPECT_EQ(backend.settings->authUser(), user);

    const auto &request = backend.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/wp-json/jwt-auth/v1/token");
    EXPECT_EQ(ownHeaderLines(request), anonymousWithBody);
    EXPECT_EQ(request.body, R"({"username":"alice","password":" p\"w 密码 ","device_id":"win-0123abcd-4567-4a",)"
                            R"("device_name":"Windows PC - 书房 PC","device_type":"desktop"})")
        << "the device name goes as plain JSON text, not header-encoded";
}

TEST(AuthServiceLogin, FailuresRaiseTheirErrorAndStoreNothing)
{
    enum Kind { api, format };
    const struct {
        int status;
        QByteArray contentType;
        QByteArray body;
        Kind kind;
        int errorStatus;
        QString message;
    } cases[] = {
        {200, "application/json", R"({"token":""})", api, 500, u"登录返回 token 为空"_s},
        {200, "application/json", R"({"token":null,"user_nicename":"a"})", api, 500, u"登录返回 token 为空"_s},
        {200, "application/json", "", api, 500, u"登录返回 token 为空"_s},
        {200, "text/html", "<html>maintenance</html>", api, 500, u"登录返回 token 为空"_s},
        {201, "application/json", R"({"token":"t"})", api, 201, u"登录失败"_s},
        {403, "application/json", R"({"code":"[jwt_auth] incorrect_password",
            "message":"<strong>错误</strong>：用户 <b>alice</b> 的密码不正确。"})", api, 403,
         u"错误：用户 alice 的密码不正确。"_s},
        {403, "application/json", "", api, 403, u"登录失败"_s},
        {502, "text/html", "<h1>Bad Gateway</h1>", api, 502, u"Bad Gateway"_s},
        {200, "application/json", R"({"token":5})", format, 0, {}},
        {200, "application/json", R"({"token":"t","user_email":7})", format, 0, {}},
        {200, "application/json", "{\"token\":\"t\",\"user_nicename\":\"\xC3\"}", format, 0, {}},
    };
    for (const auto &c : cases) {
        AuthBackend backend(always(reply(c.status, c.body, c.contentType)));
        try {
            await(backend.auth.login(u"alice"_s, u"pw"_s));
            ADD_FAILURE() << c.body.data() << ": no error";
        } catch (const ApiException &error) {
            EXPECT_EQ(c.kind, api) << c.body.data();
            EXPECT_EQ(error.statusCode(), c.errorStatus) << c.body.data();
            EXPECT_EQ(error.message(), c.message) << c.body.data();
        } catch (const FormatError &) {
            EXPECT_EQ(c.kind, format) << c.body.data();
        }
        EXPECT_EQ(backend.settings->authToken(), std::nullopt) << c.body.data();
        EXPECT_EQ(backend.settings->authUser(), std::nullopt) << c.body.data();
    }
}

TEST(AuthServiceLogin, ATokenWithoutUserMembersGivesAnEmptyUser)
{
    AuthBackend backend(always(reply(200, R"({"token":"t","data":{"user":{"id":9}}})")));
    EXPECT_EQ(await(backend.auth.login(u"a"_s, u"b"_s)), AuthUser{});
    EXPECT_EQ(backend.settings->authToken(), u"t"_s);
}

// ---- register and password reset --------------------------------------------------

TEST(AuthServiceAccount, RegistrationSendsNoDeviceAndSucceedsOn200Or201)
{
    const struct {
        int status;
        QByteArray body;
        std::optional<QString> error; // none: success
    } cases[] = {
        {201, R"({"message":"ok"})", std::nullopt},
        {200, "Registered!", std::nullopt},
        {400, R"({"code":"exists","message":"<p>用户名已存在</p>"})", u"用户名已存在"_s},
        {409, "", u"注册失败"_s},
        {204, "", u"注册失败"_s},
    };
    for (const auto &c : cases) {
        AuthBackend backend(always(reply(c.status, c.body)));
        try {
            await(backend.auth.registerAccount(u"a@example.com"_s, u"pw 1"_s, u"alice"_s));
            EXPECT_FALSE(c.error) << c.status;
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_EQ(error.message(), c.error.value_or(QString()));
        }
        const auto &request = backend.last();
        EXPECT_EQ(request.target, "/wp-json/zelk-sub/v1/register");
        EXPECT_EQ(ownHeaderLines(request), anonymousWithBody);
        EXPECT_EQ(request.body, R"({"username":"alice","email":"a@example.com","password":"pw 1"})");
        EXPECT_EQ(backend.settings->text(u"device.id"_s), std::nullopt) << "no device is created";
        EXPECT_EQ(backend.settings->authToken(), std::nullopt);
    }
}

TEST(AuthServiceAccount, APasswordResetSendsTheLoginTrimmedAndSucceedsOnlyOn200)
{
    const struct {
        int status;
        QByteArray body;
        std::optional<QString> error;
    } cases[] = {
        {200, "", std::nullopt},
        {201, "", u"找回密码失败"_s},
        {404, R"({"message":"用户不存在"})", u"用户不存在"_s},
        {500, R"(["x"])", u"找回密码失败"_s},
    };
    for (const auto &c : cases) {
        AuthBackend backend(always(reply(c.status, c.body)));
        try {
            await(backend.auth.requestPasswordReset(u" \t alice@example.com \n"_s));
            EXPECT_FALSE(c.error) << c.status;
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_EQ(error.message(), c.error.value_or(QString()));
        }
        EXPECT_EQ(backend.last().target, "/wp-json/zelk-sub/v1/password-reset");
        EXPECT_EQ(ownHeaderLines(backend.last()), anonymousWithBody);
        EXPECT_EQ(backend.last().body, R"({"login":"alice@example.com"})");
    }
}

TEST(AuthServiceAccount, TheLoginEnvelopeDecodingDiffersFromTheAccountOne)
{
    const auto decode = [](QByteArray body) {
        return AuthService::_decode(HttpResponse{500, {{"Content-Type", "application/json"}}, body});
    };
    EXPECT_EQ(decode(""), Json::object()) << "empty body: empty object, and no error for the status";
    EXPECT_EQ(decode("[1]"), Json::parse(R"({"data":[1]})"));
    EXPECT_EQ(decode("oops"), Json::parse(R"({"message":"oops"})"));
    EXPECT_EQ(decode(R"({"message":"m"})"), Json::parse(R"({"message":"m"})"));
    EXPECT_THROW(decode("\xC3"), FormatError);

    // A hostile answer nested without bound is no JSON: no stack is spent on it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_EQ(decode(deep), (Json{{"message", deep.toStdString()}}));
    const QByteArray fits = QByteArray(64, '[') + QByteArray(64, ']');
    EXPECT_EQ(decode(fits), (Json{{"data", Json::parse(fits.toStdString())}}));
}

// ---- token check and logout ---------------------------------------------------------

TEST(AuthServiceToken, OnlyStatus200ValidatesOnly401And403RejectAndNothingIsThrown)
{
    using Check = AuthService::TokenCheck;
    const std::pair<int, Check> cases[] = {{200, Check::accepted}, {201, Check::unknown}, {204, Check::unknown},
                                           {301, Check::unknown},  {401, Check::rejected}, {403, Check::rejected},
                                           {500, Check::unknown},  {502, Check::unknown}};
    for (const auto &[status, expected] : cases) {
        AuthBackend backend(always(reply(status, R"({"code":"jwt_auth_valid_token"})")));
        EXPECT_EQ(await(backend.auth.checkToken(u"eyJ.tok"_s)), expected) << status;
        const auto &request = backend.last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/wp-json/jwt-auth/v1/token/validate");
        EXPECT_EQ(ownHeaderLines(request),
                  (QList<QByteArray>{"User-Agent: tarvo/0.1 (Qt)", "Authorization: Bearer eyJ.tok"}));
        EXPECT_EQ(request.body, "");
    }

    AuthBackend silent([](const HttpTestServer::Request &) { return std::nullopt; }, 300ms);
    EXPECT_EQ(await(silent.auth.checkToken(u"t"_s), 10s), Check::unknown) << "a time-out says nothing";

    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    TempSettings settings;
    DeviceService devices(*settings);
    AuthService unreachable(*settings, devices, 5s, u"http://127.0.0.1:%1"_s.arg(closed));
    EXPECT_EQ(await(unreachable.checkToken(u"t"_s)), Check::unknown);
}

TEST(AuthServiceToken, LogoutForgetsTheLoginAndThePremiumCacheButNotTheRememberedLogin)
{
    AuthBackend backend(always(reply(200, "{}")));
    await(backend.settings->setAuthToken(u"t"_s));
    await(backend.settings->setAuthUser(AuthUser{1, u"a"_s, {}, {}}));
    await(backend.settings->savePremiumNodes({}));
    await(backend.settings->savePremiumExpireAt(QDateTime::currentDateTime().addDays(1)));
    await(backend.settings->saveLoginCredentials(u"alice"_s, u"pw"_s));
    await(backend.settings->setText(u"device.id"_s, u"win-x"_s));

    await(backend.auth.logout());
    EXPECT_EQ(backend.settings->authToken(), std::nullopt);
    EXPECT_EQ(backend.settings->authUser(), std::nullopt);
    EXPECT_EQ(backend.settings->premiumExpireAt(), std::nullopt);
    EXPECT_EQ(backend.settings->savedLoginUsername(), u"alice"_s);
    EXPECT_EQ(backend.settings->savedLoginPassword(), u"pw"_s);
    EXPECT_EQ(backend.settings->text(u"device.id"_s), u"win-x"_s) << "the device keeps its id";
    EXPECT_TRUE(backend.server.requests().isEmpty()) << "the backend is not contacted";
}

TEST(AuthServiceToken, ASilentBackendFailsLoginAtTheDeadlineAndProductionWaitsTwentySeconds)
{
    AuthBackend silent([](const HttpTestServer::Request &) { return std::nullopt; }, 300ms);
    EXPECT_THROW(await(silent.auth.login(u"a"_s, u"b"_s), 10s), PlatformError);
    EXPECT_THROW(await(silent.auth.registerAccount(u"e"_s, u"p"_s, u"u"_s), 10s), PlatformError);
    EXPECT_THROW(await(silent.auth.requestPasswordReset(u"e"_s), 10s), PlatformError);
    EXPECT_EQ(silent.settings->authToken(), std::nullopt);

    TempSettings settings;
    DeviceService devices(*settings);
    EXPECT_EQ(AuthService(*settings, devices).deadline(), 20s);
}

// ---- The debug log ----------------------------------------------------------------------

TEST(AccountClientLog, NoTokenPasswordUserIdOrLinkReachesTheDebugLog)
{
    DebugLogCapture log;
    const QString token = u"eyJhbGciOiJIUzI1NiJ9.SECRET-TOKEN"_s;
    const QString password = u"pässwörd-SECRET"_s;
    const QString nodeUser = u"9d2c1f3e-aaaa-4bbb-8ccc-SECRETUSERID"_s;
    const QString trojanLink = u"trojan://trojan-SECRET-pw@t.example.com:443#T"_s;
    const QString vlessLink = u"vless://"_s + nodeUser + u"@v.example.com:443?type=ws&security=tls#V"_s;

    HttpTestServer links([&](const HttpTestServer::Request &) { return reply(200, trojanLink.toUtf8(), "text/plain"); });
    const QByteArray linkUrl = links.url(u"/sub?token=SUBSCRIBER-SECRET"_s).toUtf8();
    int premiumCall = 0;
    AuthBackend backend([&](const HttpTestServer::Request &request) -> std::optional<HttpTestServer::Reply> {
        const QByteArray path = request.target;
        if (path.endsWith("/token"))
            return reply(200, R"({"token":")" + token.toUtf8() + R"(","user_nicename":"alice"})");
        if (path.endsWith("/devices"))
            return reply(200, R"({"data":{"devices":[{"device_id":"win-1","token":")" + token.toUtf8()
                                  + R"("}],"user_id":4242,"subscriber":{"url":")" + linkUrl + R"("}}})");
        if (path.endsWith("/devices/logout"))
            return reply(200, R"({"data":{"jwt":")" + token.toUtf8() + R"(","ok":true}})");
        if (path.endsWith("/me"))
            return reply(200, R"({"data":{"subscriber":{"url":")" + linkUrl + R"(","token":"SUBSCRIBER-SECRET"}}})");
        switch (premiumCall++) {
        case 0:
            return reply(200, R"({"data":)" + QByteArray::fromStdString(Json(toJsonString(
                                  trojanLink + u"\n"_s + vlessLink)).dump()) + "}");
        case 1:
            return reply(200, R"({"data":{"content":")" + vlessLink.toUtf8().toBase64() + R"("}})");
        case 2:
            return reply(200, R"({"data":{"subscribe_url":")" + linkUrl + R"("}})");
        default:
            return reply(200, R"({"data":{"nodes":[{"id":"n","protocol":"vless","address":"n.example.com",)"
                              R"("port":1,"userId":")" + nodeUser.toUtf8() + R"("}]}})");
        }
    });
    AccountService account(5s, backend.server.url(QString()));

    await(backend.auth.login(u"alice"_s, password));
    account.setDeviceInfo(await(backend.devices.getDeviceId()), await(backend.devices.getDeviceName()));
    await(account.getMe(token));
    await(account.getDevices(token));
    await(account.logoutCurrentDevice(token));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(await(account.getPremiumNodes(token)).isEmpty()) << i;

    const QString messages = log.messages();
    for (const char *expected : {"[设备管理] /devices 返回: ", "[设备管理] /devices/logout 返回: ",
                                 "付费节点(data string)", "付费节点(data.content)", "付费节点(subscribe_url)",
                                 "付费节点(data.nodes)", "[付费接口] content 原文:", "[付费解析] 订阅体原文:"})
        EXPECT_TRUE(messages.contains(QString::fromUtf8(expected))) << expected;
    for (const QString &secret :
         {token, u"SECRET-TOKEN"_s, password, nodeUser, u"SECRETUSERID"_s, u"trojan-SECRET-pw"_s, u"SUBSCRIBER-SECRET"_s,
          u"4242"_s, u"://"_s, QString::fromUtf8(linkUrl), QString::fromUtf8(vlessLink.toUtf8().toBase64())})
        EXPECT_FALSE(messages.contains(secret)) << secret.toStdString() << "\n" << messages.toStdString();
}
