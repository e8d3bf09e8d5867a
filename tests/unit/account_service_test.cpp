#include "services/account_service.h"

#include "common/json.h"
#include "unit/account_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using account_test::DebugLogCapture;
using account_test::ownHeaderLines;
using account_test::reply;
using testing_support::await;

namespace {

const QString token = u"tok.en-123"_s;
const QString deviceId = u"win-0123abcd-4567-4a"_s;
const QString deviceName = u"Windows PC - 书房 1"_s;
const QByteArray encodedName = "Windows_PC_-_%E4%B9%A6%E6%88%BF_1";

// An AccountService against a test server that answers with `handler`.
struct Backend {
    HttpTestServer server;
    AccountService account;

    explicit Backend(HttpTestServer::Handler handler, std::chrono::milliseconds deadline = 5s)
        : server(std::move(handler)), account(deadline, server.url(QString()))
    {
    }
    const HttpTestServer::Request &last() const { return server.requests().last(); }
};

// Answers every request with the same reply.
HttpTestServer::Handler always(HttpTestServer::Reply answer)
{
    return [answer](const HttpTestServer::Request &) { return answer; };
}

template <typename T>
std::optional<T> captured(const std::function<void()> &call)
{
    try {
        call();
    } catch (const T &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// ---- Header sets, request lines and bodies ---------------------------------

TEST(AccountServiceRequests, EveryCallSendsItsHeaderSetMethodPathAndBodyExactly)
{
    const QList<QByteArray> authenticated{"User-Agent: tarvo/0.1 (Qt)", "Authorization: Bearer tok.en-123",
                                          "Accept: application/json", "X-Device-ID: " + deviceId.toUtf8(),
                                          "X-Device-Name: " + encodedName, "X-Device-Type: desktop"};
    const QList<QByteArray> withBody = authenticated + QList<QByteArray>{"Content-Type: application/json"};
    const QList<QByteArray> anonymous{"User-Agent: tarvo/0.1 (Qt)"};

    using Call = std::function<void(AccountService &)>;
    const struct {
        const char *name;
        Call call;
        QByteArray answer;
        QByteArray method;
        QByteArray target;
        QList<QByteArray> headers;
        QByteArray body;
    } cases[] = {
        {"getMe", [](AccountService &a) { await(a.getMe(token)); }, R"({"data":{}})", "GET",
         "/wp-json/zelk-sub/v1/me", authenticated, ""},
        {"getDevices", [](AccountService &a) { await(a.getDevices(token)); }, R"({"data":[]})", "GET",
         "/wp-json/zelk-sub/v1/devices", authenticated, ""},
        {"removeDevice", [](AccountService &a) { await(a.removeDevice(token, u"win-ab12"_s)); }, "{}", "POST",
         "/wp-json/zelk-sub/v1/devices/win-ab12/remove", authenticated, ""},
        {"removeAllOthers", [](AccountService &a) { await(a.removeAllOthers(token)); }, "{}", "POST",
         "/wp-json/zelk-sub/v1/devices/remove-all-others", authenticated, ""},
        {"logoutCurrentDevice", [](AccountService &a) { await(a.logoutCurrentDevice(token)); }, "{}", "POST",
         "/wp-json/zelk-sub/v1/devices/logout", withBody, R"({"device_id":"win-0123abcd-4567-4a"})"},
        {"getPlans", [](AccountService &a) { await(a.getPlans()); }, R"({"data":[]})", "GET",
         "/wp-json/zelk-sub/v1/plans", anonymous, ""},
        {"createOrder", [](AccountService &a) { await(a.createOrder(token, u"年付 pro"_s)); },
         R"({"data":{"order_no":"T1"}})", "POST", "/wp-json/zelk-sub/v1/orders", withBody,
         R"({"plan":"年付 pro"})"},
        {"getOrder", [](AccountService &a) { await(a.getOrder(token, u"T-20240501-7"_s)); },
         R"({"data":{"order_no":"T1"}})", "GET", "/wp-json/zelk-sub/v1/orders/T-20240501-7", authenticated, ""},
        {"cancelOrder", [](AccountService &a) { await(a.cancelOrder(token, u"T1"_s)); }, "{}", "POST",
         "/wp-json/zelk-sub/v1/orders/T1/cancel", authenticated, ""},
        {"wechatPay", [](AccountService &a) { await(a.wechatPay(token, u"T1"_s)); },
         R"({"data":{"code_url":"weixin://wxpay/bizpayurl?pr=abc"}})", "POST",
         "/wp-json/zelk-sub/v1/orders/T1/wechat-pay", authenticated, ""},
        {"getPremiumNodes", [](AccountService &a) { await(a.getPremiumNodes(token)); }, R"({"data":[]})", "GET",
         "/wp-json/zelk-sub/v1/premium-content", authenticated, ""},
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(200, c.answer)));
        backend.account.setDeviceInfo(deviceId, deviceName);
        c.call(backend.account);
        ASSERT_EQ(backend.server.requests().size(), 1) << c.name;
        const auto &request = backend.last();
        EXPECT_EQ(request.method, c.method) << c.name;
        EXPECT_EQ(request.target, c.target) << c.name;
        EXPECT_EQ(ownHeaderLines(request), c.headers) << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
        if (c.method == "POST") {
            EXPECT_EQ(request.header("Content-Length"), QByteArray::number(c.body.size())) << c.name;
        }
    }
}

TEST(AccountServiceRequests, BeforeTheDeviceInfoIsSetNoDeviceHeaderGoesOutAndTheLogoutBodyIsEmpty)
{
    Backend backend(always(reply(200, "{}")));
    EXPECT_EQ(backend.account.deviceId(), std::nullopt);
    await(backend.account.logoutCurrentDevice(token));
    EXPECT_EQ(ownHeaderLines(backend.last()),
              (QList<QByteArray>{"User-Agent: tarvo/0.1 (Qt)", "Authorization: Bearer tok.en-123",
                                 "Accept: application/json", "Content-Type: application/json"}));
    EXPECT_EQ(backend.last().body, "{}");

    backend.account.setDeviceInfo(QString(), u"n"_s);
    await(backend.account.logoutCurrentDevice(token));
    EXPECT_EQ(backend.last().body, "{}") << "an empty id is not sent";
    EXPECT_EQ(backend.account.deviceType(), u"desktop"_s);
}

TEST(AccountServiceRequests, TheLatestDeviceInfoIsTakenWhenARequestIsBuilt)
{
    Backend backend(always(reply(200, "{}")));
    backend.account.setDeviceInfo(u"win-1"_s, u"a"_s);
    backend.account.setDeviceInfo(u"win-2"_s, u"b c"_s);
    await(backend.account.removeAllOthers(token));
    EXPECT_EQ(backend.last().header("X-Device-ID"), "win-2");
    EXPECT_EQ(backend.last().header("X-Device-Name"), "b_c");
}

TEST(AccountServiceRequests, IdsAndOrderNumbersGoIntoThePathAsOneEncodedSegment)
{
    const struct {
        QString value;
        QByteArray segment;
    } cases[] = {
        {u"a/../b"_s, "a%2F..%2Fb"},
        {u"../../me"_s, "..%2F..%2Fme"},
        {u"x?y=1#z"_s, "x%3Fy%3D1%23z"},
        {u"订单 1"_s, "%E8%AE%A2%E5%8D%95%201"},
        {u"%2F"_s, "%252F"},
        {u"Ab-9_.!~*'()"_s, "Ab-9_.!~*'()"},
        {u"a b\tc"_s, "a%20b%09c"}, // only the percent-encoding: blanks and controls stay, escaped
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(200, R"({"data":{"order_no":"1","code_url":"x"}})")));
        await(backend.account.removeDevice(token, c.value));
        await(backend.account.getOrder(token, c.value));
        await(backend.account.cancelOrder(token, c.value));
        await(backend.account.wechatPay(token, c.value));
        const auto targets = backend.server.requests();
        ASSERT_EQ(targets.size(), 4);
        const std::string segment = c.segment.toStdString();
        EXPECT_EQ(targets[0].target.toStdString(), "/wp-json/zelk-sub/v1/devices/" + segment + "/remove");
        EXPECT_EQ(targets[1].target.toStdString(), "/wp-json/zelk-sub/v1/orders/" + segment);
        EXPECT_EQ(targets[2].target.toStdString(), "/wp-json/zelk-sub/v1/orders/" + segment + "/cancel");
        EXPECT_EQ(targets[3].target.toStdString(), "/wp-json/zelk-sub/v1/orders/" + segment + "/wechat-pay");
    }

    // A whole segment of dots (or nothing) would name another path: refused before anything is sent.
    Backend backend(always(reply(200, "{}")));
    for (const QString &value : {u".."_s, u"."_s, QString()}) {
        EXPECT_THROW(await(backend.account.removeDevice(token, value)), FormatError);
        EXPECT_THROW(await(backend.account.getOrder(token, value)), FormatError);
    }
    EXPECT_TRUE(backend.server.requests().isEmpty());
}

TEST(AccountServiceRequests, BackendRedirectsAreNotFollowedSoTheTokenStaysWithTheOrigin)
{
    HttpTestServer elsewhere(always(reply(200, R"({"data":{"summary":{"active":true}}})")));
    Backend backend(always(HttpTestServer::Reply{
        302, {{"Location", elsewhere.url(u"/steal"_s).toUtf8()}}, "", std::nullopt}));
    const SubscriptionInfo info = await(backend.account.getMe(token));
    EXPECT_FALSE(info.summary.active) << "a 3xx is a success status whose body is read as it is";
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(AccountServiceRequests, HeaderValuesAreCleanedAndEncodedAsAUriComponent)
{
    const struct {
        QString name;
        QString encoded;
    } cases[] = {
        {u"My PC\tA"_s, u"My_PCA"_s},
        {u"Windows PC - 张三丰"_s, u"Windows_PC_-_%E5%BC%A0%E4%B8%89%E4%B8%B0"_s},
        {u"a!~*'()-_.b"_s, u"a!~*'()-_.b"_s},
        {u"x/y?z=1&w#v:@+,;$%"_s, u"x%2Fy%3Fz%3D1%26w%23v%3A%40%2B%2C%3B%24%25"_s},
        {u"\r\nX-Injected: 1"_s, u"X-Injected%3A_1"_s},
        {u"\u0000\u001F\u007F"_s, u""_s},
        {u"é\u00A0😀"_s, u"%C3%A9%C2%A0%F0%9F%98%80"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountService::_encodeHeaderValue(c.name), c.encoded) << c.name.toStdString();
}

TEST(AccountServiceRequests, ProductionKeepsTheTwentySecondDeadlineAndTheBuiltInOrigin)
{
    const AccountService account;
    EXPECT_EQ(account.deadline(), 20s);
    EXPECT_EQ(account.origin(), apiOrigin());
}

TEST(AccountServiceRequests, ASilentBackendFailsTheCallAtTheDeadlineWithATransportError)
{
    Backend backend([](const HttpTestServer::Request &) { return std::nullopt; }, 300ms);
    const auto error = captured<PlatformError>([&] { await(backend.account.getMe(token), 10s); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(u"超时"_s)) << error->message().toStdString();
    EXPECT_EQ(errorText(*error), error->message()) << "shown with the platform's own text";
}

// ---- Response decoding ------------------------------------------------------

TEST(AccountServiceDecoding, TheBodyIsReadInTheCharsetTheResponseNames)
{
    const QByteArray utf8 = R"({"message":"é"})";           // é as C3 A9
    const QByteArray latin1 = "{\"message\":\"\xE9\"}";      // é as E9
    const struct {
        QByteArray contentType; // empty: no header
        QByteArray body;
        QString message; // the decoded "message"
    } cases[] = {
        {"application/json", utf8, u"é"_s},
        {"APPLICATION/JSON", utf8, u"é"_s},
        {"application/json; charset=UTF-8", utf8, u"é"_s},
        {"text/html; Charset=\"utf8\"", utf8, u"é"_s},
        {"application/json; charset=iso-8859-1", latin1, u"é"_s},
        {"text/plain;charset=LATIN1", latin1, u"é"_s},
        {"application/json; charset=us-ascii", R"({"message":"e"})", u"e"_s},
        {"", utf8, u"Ã©"_s},                                     // no header: ISO-8859-1
        {"text/plain", utf8, u"Ã©"_s},                           // no charset
        {"application/json; charset=windows-1252", utf8, u"Ã©"_s}, // a charset the client does not know
        {"application/problem+json", utf8, u"Ã©"_s},
    };
    for (const auto &c : cases) {
        HttpResponse response{200, {}, c.body};
        if (!c.contentType.isEmpty())
            response.headers.append({"Content-Type", c.contentType});
        const Json envelope = AccountService::_decode(response);
        EXPECT_EQ(fromJsonString(envelope.value("message", std::string())), c.message) << c.contentType.data();
    }
}

TEST(AccountServiceDecoding, BytesNotValidInTheirCharsetAreAFormatErrorWhateverTheStatus)
{
    const struct {
        QByteArray contentType;
        QByteArray body;
    } cases[] = {
        {"application/json", "{\"message\":\"\xC3\x28\"}"},
        {"application/json; charset=utf-8", "\xFF\xFE"},
        {"text/plain; charset=us-ascii", "caf\xE9"},
    };
    for (const auto &c : cases) {
        for (int status : {200, 500}) {
            Backend backend(always(reply(status, c.body, c.contentType)));
            const auto error = captured<FormatError>([&] { await(backend.account.getMe(token)); });
            ASSERT_TRUE(error) << c.contentType.data() << " " << status;
            EXPECT_TRUE(errorText(*error).contains(u"文本"_s));
        }
    }
}

TEST(AccountServiceDecoding, AnyJsonValueThatIsNotAnObjectBecomesTheData)
{
    const struct {
        QByteArray body;
        const char *envelope;
    } cases[] = {
        {R"([{"key":"a"}])", R"({"data":[{"key":"a"}]})"},
        {"42", R"({"data":42})"},
        {"null", R"({"data":null})"},
        {R"("text")", R"({"data":"text"})"},
        {R"({"code":"x","data":1})", R"({"code":"x","data":1})"},
        {"", R"({"message":""})"},
        {"<html>oops</html>", R"({"message":"<html>oops</html>"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountService::_decode(HttpResponse{200, {{"Content-Type", "application/json"}}, c.body}),
                  Json::parse(c.envelope))
            << c.body.data();

    // End to end: a plan list sent as a bare array.
    Backend backend(always(reply(200, R"([{"key":"m","price":9},"skipped",{"key":"y"}])")));
    const QList<Plan> plans = await(backend.account.getPlans());
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(plans[0].key, u"m"_s);
    EXPECT_EQ(plans[1].key, u"y"_s);
}

TEST(AccountServiceDecoding, AnErrorStatusBecomesAnApiExceptionWithTheCleanedMessage)
{
    const struct {
        int status;
        QByteArray contentType;
        QByteArray body;
        QString message;
    } cases[] = {
        {404, "application/json", R"({"code":"rest_no_route","message":"  <p>设备 <b>未找到</b></p> "})",
         u"设备 未找到"_s},
        {500, "text/html; charset=UTF-8",
         "<!DOCTYPE html>\n<html><head><title>错误</title></head>\n<body><h1>Internal Error</h1></body></html>\n",
         u"错误\nInternal Error"_s},
        {502, "text/html", "", u"HTTP 502"_s},
        {403, "application/json", R"({"message":"  \n "})", u"HTTP 403"_s},
        {401, "application/json", R"({"message":401})", u"HTTP 401"_s},
        {400, "application/json", R"({"message":"<br>"})", u""_s}, // nothing is left, and that is the message
        {429, "application/json", R"(["slow down"])", u"HTTP 429"_s},
        {503, "text/plain", "Tom &amp; Jerry", u"Tom &amp; Jerry"_s}, // entities stay
        {400, "application/json", R"({"message":"a <b class=\"x\">b</b> 1 < 2"})", u"a b 1 < 2"_s},
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(c.status, c.body, c.contentType)));
        const auto error = captured<ApiException>([&] { await(backend.account.getMe(token)); });
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(error->statusCode(), c.status);
        EXPECT_EQ(error->message(), c.message) << c.body.data();
        EXPECT_EQ(errorText(*error), c.message) << "the message alone, no prefix";
    }
}

TEST(AccountServiceDecoding, MessagesNeedNonBlankText)
{
    EXPECT_EQ(AccountService::_readMessage(Json::parse(R"({"message":" <i>x</i> "})")), u"x"_s);
    EXPECT_EQ(AccountService::_readMessage(Json::parse(R"({"message":"\uFEFF"})")), std::nullopt);
    EXPECT_EQ(AccountService::_readMessage(Json::parse(R"({"message":null})")), std::nullopt);
    EXPECT_EQ(AccountService::_readMessage(Json::parse(R"({"msg":"x"})")), std::nullopt);
    EXPECT_EQ(AccountService::_readMessage(Json::parse(R"({"message":"<a\nhref=1>y</a>"})")), u"y"_s);
}

// ---- Lenient readers --------------------------------------------------------

TEST(AccountServiceReaders, TheDeviceLimitIsTheFirstKeyThatReadsAsAnInteger)
{
    const struct {
        const char *object;
        qint64 limit;
    } cases[] = {
        {R"({"limit": "3", "max_devices": "many"})", 3},
        {R"({"maxDevices": 2.9})", 2},
        {R"({"device_limit": -2.9})", -2},
        {R"({})", 6},
        {R"({"max_devices": 4, "limit": 9})", 4},
        {R"({"max_devices": null, "maxDevices": true, "device_limit": [5], "deviceLimit": " 0x0A "})", 10},
        {R"({"max_devices": "", "limit": "2.5"})", 6},
        {R"({"max_devices": 1e300})", 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountService::_readInt(Json::parse(c.object)), c.limit) << c.object;
}

TEST(AccountServiceReaders, TheDeviceListIsTheFirstKeyHoldingAnArray)
{
    const struct {
        const char *object;
        const char *list;
    } cases[] = {
        {R"({"devices": {"a": 1}, "items": [1], "list": [2]})", "[1]"},
        {R"({"sessions": [3], "onlineDevices": [4]})", "[4]"},
        {R"({"online_devices": []})", "[]"},
        {R"({"devices": null})", "[]"},
        {R"({})", "[]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountService::_readList(Json::parse(c.object)), Json::parse(c.list)) << c.object;
}

TEST(AccountServiceReaders, HtmlCleanUpRunsAtMostThreePasses)
{
    const QString link = u"vless://u@h:1?a=1&b=2#n"_s;
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"&amp;lt;br&amp;gt;"_s + link, link}, // "<br>" escaped twice ahead of a link
        {u"<p>a</p><p>b</p>"_s, u"a\nb"_s},
        {u"x<br>y<br/>z<br />w\r\n"_s, u"x\ny\nz\nw"_s},
        {u"&quot;q&quot; &#039;s&#039;&nbsp;t"_s, u"\"q\" 's' t"_s},
        {u"&amp;amp;amp;amp;lt;"_s, u"&amp;lt;"_s}, // three passes, then what is left stays
        {u"&AMP; &apos; <BR> <div>"_s, u"&AMP; &apos; <BR> <div>"_s}, // case-sensitive; others stay
        {u"  \uFEFFplain\t"_s, u"plain"_s},
        {u"&lt;p&gt;"_s, u""_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountService::_decodeHtmlEntities(c.text), c.expected) << c.text.toStdString();
}

// ---- Account summary ---------------------------------------------------------

TEST(AccountServiceCalls, TheAccountSummaryIsReadFromDataOrFromTheEnvelopeItself)
{
    const struct {
        QByteArray body;
        bool active;
        QString login;
    } cases[] = {
        {R"({"data":{"user":{"login":"a"},"summary":{"status":"active"}}})", true, u"a"_s},
        {R"({"summary":{"active":true},"user":{"login":"top"}})", true, u"top"_s},
        {R"({"data":null,"summary":{"active":true}})", true, QString()},
        {R"({"data":{}})", false, QString()},
        {R"({"data":{"summary":{"active":false,"expires_at":99999999999}}})", false, QString()},
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(200, c.body)));
        const SubscriptionInfo info = await(backend.account.getMe(token));
        EXPECT_EQ(info.summary.active, c.active) << c.body.data();
        EXPECT_EQ(info.user.login, c.login) << c.body.data();
    }
    for (const QByteArray body : {R"({"data":"x"})", R"({"data":[]})", R"({"data":{"user":"a"}})",
                                  R"({"data":{"subscriber":{"token":7}}})"}) {
        Backend backend(always(reply(200, body)));
        EXPECT_THROW(await(backend.account.getMe(token)), FormatError) << body.data();
    }
}

// ---- Devices -------------------------------------------------------------------

TEST(AccountServiceCalls, DeviceRecordsAreNormalisedAndRecordsWithoutAnIdDropped)
{
    Backend backend(always(reply(200, R"({"data":{"devices":[
        {"device_id":"win-self","device_name":"  我的电脑 ","extra":{"k":1}},
        {"id":42,"name":"","title":"Phone","platform":"android","created_at":"2024-05-01","ip":" 10.0.0.2 "},
        {"uuid":"  ","name":"ghost"},
        "not a record",
        {"deviceId":"b","is_current":"1"},
        {"device_id":"win-self2","isCurrent":false,"current":true},
        {"device_id":"c","is_current":1.0},
        {"device_id":"d","is_current":"true"},
        {"device_id":"win-self","current":0},
        {"device_id":"e","is_current":null,"current":true}
    ],"limit":"3","user_id":77}})")));
    backend.account.setDeviceInfo(u"win-self"_s, u"n"_s);
    const Json result = await(backend.account.getDevices(token));
    const Json &devices = result["devices"];
    ASSERT_EQ(devices.size(), 8u);

    EXPECT_EQ(devices[0], Json::parse(R"({"device_id":"win-self","device_name":"我的电脑","extra":{"k":1},
        "device_type":"desktop","login_time":"","last_active":"","ip_address":"","is_current":true})"));
    EXPECT_EQ(devices[1], Json::parse(R"({"id":42,"name":"","title":"Phone","platform":"android",
        "created_at":"2024-05-01","ip":" 10.0.0.2 ","device_id":"42","device_name":"Phone","device_type":"android",
        "login_time":"2024-05-01","last_active":"","ip_address":"10.0.0.2","is_current":false})"));
    const struct {
        const char *id;
        bool current;
    } expected[] = {{"b", true},  {"win-self2", false}, {"c", true},
                    {"d", false}, {"win-self", true},   {"e", true}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(devices[i + 2]["device_id"], expected[i].id);
        EXPECT_EQ(devices[i + 2]["is_current"], expected[i].current) << expected[i].id;
        EXPECT_EQ(devices[i + 2]["device_name"], "未知设备");
    }
    EXPECT_EQ(result["max_devices"], 3);
    EXPECT_EQ(result["current_device_id"], "win-self") << "this installation's id when the backend names none";
    EXPECT_EQ(result["user_id"], 77) << "other members are copied";
}

TEST(AccountServiceCalls, ADeviceArrayInDataTakesLimitAndCurrentIdFromTheEnvelope)
{
    const struct {
        QByteArray body;
        const char *limit;
        const char *current; // JSON
    } cases[] = {
        {R"({"data":[{"device_id":"a"}],"max_devices":2,"current_device_id":"srv"})", "2", R"("srv")"},
        {R"({"data":[],"currentDeviceId":7})", "6", "7"},
        {R"({"data":{"items":[{"device_id":"a"}],"current_device_id":null,"currentDeviceId":"x"}})", "6", R"("x")"},
        {R"({"message":"no list"})", "6", "null"},
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(200, c.body)));
        const Json result = await(backend.account.getDevices(token));
        EXPECT_EQ(result["max_devices"], Json::parse(c.limit)) << c.body.data();
        EXPECT_EQ(result["current_device_id"], Json::parse(c.current)) << c.body.data();
        EXPECT_TRUE(result["devices"].is_array());
    }
}

TEST(AccountServiceCalls, TheTypedDeviceListCarriesTheRecordsAndTheLimitOrItsDefault)
{
    const struct {
        QByteArray body;
        qint64 limit;
    } cases[] = {
        {R"({"data":{"devices":[{"device_id":"win-self","device_name":"我的电脑","device_type":"desktop",
            "login_time":"2024-05-01 10:00:00","ip_address":"10.0.0.2"},{"id":42,"platform":"mobile"}],
            "max_devices":3}})", 3},
        {R"({"data":{"devices":[{"device_id":"win-self"},{"id":42,"platform":"mobile"}]}})",
         AccountService::defaultDeviceLimit},
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(200, c.body)));
        backend.account.setDeviceInfo(u"win-self"_s, u"n"_s);
        const DeviceList list = await(backend.account.listDevices(token));
        EXPECT_EQ(list.limit, c.limit) << c.body.data();
        ASSERT_EQ(list.devices.size(), 2) << c.body.data();
        EXPECT_EQ(list.devices[0].id, u"win-self"_s);
        EXPECT_TRUE(list.devices[0].isCurrent) << "this installation";
        EXPECT_EQ(list.devices[1].id, u"42"_s);
        EXPECT_EQ(list.devices[1].name, u"未知设备"_s);
        EXPECT_EQ(list.devices[1].type, u"mobile"_s);
        EXPECT_FALSE(list.devices[1].isCurrent);
    }
    EXPECT_EQ(AccountService::defaultDeviceLimit, 6);
}

TEST(AccountServiceCalls, ADeviceRecordBecomesATypedDevice)
{
    const Device full = Device::fromJson(Json::parse(R"({"device_id":"a","device_name":"甲","device_type":"tablet",
        "login_time":"2024-05-01","last_active":"2024-05-02","ip_address":"10.0.0.2","is_current":true})"));
    EXPECT_EQ(full, (Device{u"a"_s, u"甲"_s, u"tablet"_s, u"2024-05-01"_s, u"2024-05-02"_s, u"10.0.0.2"_s, true}));

    const Device sparse = Device::fromJson(Json::parse(R"({"device_id":7,"last_active":null,"is_current":"true"})"));
    EXPECT_EQ(sparse.id, u"7"_s);
    EXPECT_FALSE(sparse.loginTime);
    EXPECT_FALSE(sparse.lastActive) << "null is no time";
    EXPECT_FALSE(sparse.ipAddress);
    EXPECT_FALSE(sparse.isCurrent) << "only true itself marks the current device";
    EXPECT_EQ(Device::fromJson(Json::parse("[1]")), Device{}) << "not a record";
}

TEST(AccountServiceCalls, TheDeviceCallsLogTheirAnswerWithCredentialsMasked)
{
    DebugLogCapture log;
    Backend backend(always(reply(200, R"({"data":{"devices":[{"device_id":"a","ip":"10.0.0.9"}],
        "token":"leaked-token","user_id":77,"subscribe_url":"https://s.example.com/sub?t=1",
        "note":"see vless://uuid@h:1"}})")));
    await(backend.account.getDevices(token));
    await(backend.account.logoutCurrentDevice(token));
    const QString messages = log.messages();
    EXPECT_TRUE(messages.contains(
        uR"([设备管理] /devices 返回: {"data":{"devices":[{"device_id":"a","ip":"10.0.0.9"}],"token":"***","user_id":"***","subscribe_url":"***","note":"***"}})"_s))
        << messages.toStdString();
    EXPECT_TRUE(messages.contains(u"[设备管理] /devices/logout 返回: {\"data\":"_s));
    for (const QString &secret : {u"leaked-token"_s, u"77"_s, u"s.example.com"_s, u"vless://"_s, token})
        EXPECT_FALSE(messages.contains(secret)) << secret.toStdString();
}

TEST(AccountServiceCalls, RemovingAllOtherDevicesGivesTheCount)
{
    const struct {
        QByteArray body;
        std::optional<qint64> removed; // none: a format error
    } cases[] = {
        {R"({"data":{"removed":3}})", 3}, {R"({"data":{}})", 0},          {R"({})", 0},
        {R"({"data":null})", 0},          {R"({"data":{"removed":null}})", 0},
        {R"({"data":{"removed":"3"}})", std::nullopt},
        {R"({"data":{"removed":2.5}})", std::nullopt},
        {R"({"data":[1]})", std::nullopt},
    };
    for (const auto &c : cases) {
        Backend backend(always(reply(200, c.body)));
        if (c.removed) {
            EXPECT_EQ(await(backend.account.removeAllOthers(token)), *c.removed) << c.body.data();
        } else {
            EXPECT_THROW(await(backend.account.removeAllOthers(token)), FormatError) << c.body.data();
        }
    }
}

// ---- Plans and orders ------------------------------------------------------------

TEST(AccountServiceCalls, PlansComeFromADataArrayInOrder)
{
    Backend backend(always(reply(200, R"({"data":[{"id":3,"name":"月付","price":"29.9","days":30},
        {"key":"y","label":"年付","price":300,"duration":"365","description":"一年"}]})")));
    const QList<Plan> plans = await(backend.account.getPlans());
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(plans[0], (Plan{u"3"_s, u"月付"_s, 29.9, 30, std::nullopt}));
    EXPECT_EQ(plans[1], (Plan{u"y"_s, u"年付"_s, qint64(300), 365, u"一年"_s}));

    for (const QByteArray body : {R"({})", R"({"data":null})"}) {
        Backend empty(always(reply(200, body)));
        EXPECT_TRUE(await(empty.account.getPlans()).isEmpty());
    }
    Backend wrong(always(reply(200, R"({"data":{"plans":[]}})")));
    EXPECT_THROW(await(wrong.account.getPlans()), FormatError);
}

TEST(AccountServiceCalls, OrderCallsNeedADataObjectAndAPaymentLink)
{
    const auto apiError = [](const std::function<void()> &call) {
        const auto error = captured<ApiException>(call);
        return error ? std::optional(std::pair{error->statusCode(), error->message()}) : std::nullopt;
    };
    const auto serving = [](QByteArray body) { return std::make_unique<Backend>(always(reply(200, body))); };

    EXPECT_EQ(await(serving(R"({"data":{"order_no":"T9","amount":30,"status":"pending"}})")->account.createOrder(
                  token, u"pro"_s)),
              (Order{u"T9"_s, qint64(30), u"pending"_s}));
    for (const QByteArray body : {R"({})", R"({"data":[]})", R"({"data":"T9"})"}) {
        auto backend = serving(body);
        EXPECT_EQ(apiError([&] { await(backend->account.createOrder(token, u"pro"_s)); }),
                  std::pair(500, u"创建订单响应异常"_s));
        EXPECT_EQ(apiError([&] { await(backend->account.getOrder(token, u"T9"_s)); }),
                  std::pair(500, u"订单响应异常"_s));
    }
    EXPECT_TRUE(await(serving(R"({"data":{"status":"active"}})")->account.getOrder(token, u"T9"_s)).isPaid());

    const struct {
        QByteArray body;
        std::optional<bool> cancelled;
    } cancels[] = {
        {R"({"data":{"cancelled":true}})", true}, {R"({"data":{"cancelled":1}})", false},
        {R"({"data":{"cancelled":"true"}})", false}, {R"({})", false},
        {R"({"data":true})", std::nullopt},
    };
    for (const auto &c : cancels) {
        auto backend = serving(c.body);
        if (c.cancelled) {
            EXPECT_EQ(await(backend->account.cancelOrder(token, u"T9"_s)), *c.cancelled) << c.body.data();
        } else {
            EXPECT_THROW(await(backend->account.cancelOrder(token, u"T9"_s)), FormatError);
        }
    }

    EXPECT_EQ(await(serving(R"({"data":{"code_url":" weixin://wxpay/x "}})")->account.wechatPay(token, u"T9"_s)),
              u" weixin://wxpay/x "_s);
    for (const QByteArray body : {R"({"data":{"code_url":""}})", R"({"data":{}})", R"({})",
                                  R"({"data":{"code_url":null}})"}) {
        auto backend = serving(body);
        EXPECT_EQ(apiError([&] { await(backend->account.wechatPay(token, u"T9"_s)); }),
                  std::pair(500, u"未返回支付二维码"_s))
            << body.data();
    }
    for (const QByteArray body : {R"({"data":{"code_url":5}})", R"({"data":"weixin://x"})"})
        EXPECT_THROW(await(serving(body)->account.wechatPay(token, u"T9"_s)), FormatError) << body.data();
}

TEST(AccountServiceCalls, AnErrorStatusFailsEveryCallBeforeItsDataIsRead)
{
    Backend backend(always(reply(401, R"({"code":"device_kicked","message":"设备已下线"})")));
    const std::vector<std::function<void()>> calls{
        [&] { await(backend.account.getMe(token)); },
        [&] { await(backend.account.getDevices(token)); },
        [&] { await(backend.account.removeDevice(token, u"a"_s)); },
        [&] { await(backend.account.removeAllOthers(token)); },
        [&] { await(backend.account.logoutCurrentDevice(token)); },
        [&] { await(backend.account.getPlans()); },
        [&] { await(backend.account.createOrder(token, u"p"_s)); },
        [&] { await(backend.account.getOrder(token, u"o"_s)); },
        [&] { await(backend.account.cancelOrder(token, u"o"_s)); },
        [&] { await(backend.account.wechatPay(token, u"o"_s)); },
        [&] { await(backend.account.getPremiumNodes(token)); },
    };
    for (const auto &call : calls) {
        const auto error = captured<ApiException>(call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), 401);
        EXPECT_EQ(error->message(), u"设备已下线"_s);
    }
    EXPECT_EQ(backend.server.requests().size(), qsizetype(calls.size()));
}
