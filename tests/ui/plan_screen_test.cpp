// The plan purchase screen as a user meets it: the plans of the local
// backend (tools/devbackend) over HTTPS, an order paid through its admin
// endpoint, and, for the order-status sequences that backend cannot produce,
// an in-process backend whose answers each test chooses.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service_container.h"
#include "models/plan.h"
#include "pages/page.h"
#include "pages/plan_page.h"
#include "pages/widgets/qr_code_view.h"
#include "pages/widgets/toast.h"
#include "services/account_service.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/dev_backend.h"
#include "support/wait.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

// Lets gtest print a QString in a failed expectation as quoted UTF-8 text; it sits at global
// scope, next to QString, so gtest's lookup of PrintTo finds it.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace ui_test;
using namespace std::chrono_literals;
using testing_support::await;
using testing_support::waitUntil;
using ::testing::StartsWith;

namespace {

// Every route the in-process backend serves hangs under this prefix: plans, orders and the
// account's own record each append their segment, e.g. plansPath is servicePath followed by
// "/plans".
const QString servicePath = QStringLiteral("/wp-json/zelk-sub/v1");
const QString plansPath = servicePath + QStringLiteral("/plans");
const QString ordersPath = servicePath + QStringLiteral("/orders");
const QString mePath = servicePath + QStringLiteral("/me");
// The folder comes from the build as TARVO_SCREENSHOT_DIR; saveScreenshot creates it when it is
// missing.
const QString screenshotFolder = QStringLiteral(TARVO_SCREENSHOT_DIR);

// Every toast put on display, in order.
struct ToastLog {
    // Records only toasts shown after it is built, so a test creates it just before the step whose
    // toasts it checks, or clears shown between cases.
    explicit ToastLog(QWidget *window)
    {
        Toaster &toaster = Toaster::of(window);
        QObject::connect(&toaster, &Toaster::shown, &toaster,
                         [this](const QString &text, ToastKind kind) { shown.append({text, kind}); });
    }
    // Matches the whole text and the kind exactly; tests that know only a prefix read
    // shown.first() instead.
    bool contains(const QString &text, ToastKind kind) const { return shown.contains(qMakePair(text, kind)); }
    QList<QPair<QString, ToastKind>> shown;
};

// Gives an empty QString when no label has that name, so a missing label and an empty one compare
// the same.
QString labelText(const QWidget *root, const char *name)
{
    const auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// False for a missing label as well as a hidden one; isVisible also needs every ancestor shown.
bool labelShown(const QWidget *root, const char *name)
{
    const auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label && label->isVisible();
}

// settle() runs first so pending layout and paint work reaches the picture. A failed save records
// a failure but still returns the path, and the decoder then reports its own failure.
QString grabInto(QWidget *window, const QString &path)
{
    settle();
    EXPECT_TRUE(window->grab().toImage().save(path)) << path.toStdString();
    return path;
}

// Takes a bare name, e.g. "plan_list" becomes <screenshot folder>/plan_list.png.
QString saveScreenshot(QWidget *window, const QString &name)
{
    QDir().mkpath(screenshotFolder);
    return grabInto(window, screenshotFolder + u'/' + name + QStringLiteral(".png"));
}

// What a phone's scanner reads from the picture: zbarimg's decoded text.
QString decodeQrCode(const QString &png)
{
    // zbarimg runs with --raw and -q, so its output is only the decoded text. A run past 30 s is
    // killed and yields an empty string plus a failure. A non-zero exit is recorded, and the one
    // trailing newline is dropped.
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    if (!zbar.waitForFinished(30000)) {
        zbar.kill();
        zbar.waitForFinished();
        ADD_FAILURE() << "zbarimg did not finish";
        return {};
    }
    EXPECT_EQ(zbar.exitCode(), 0) << "zbarimg found no code in " << png.toStdString();
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// Helpers shared by both backends' tests; each subclass's SetUp makes the World.
class PlanScreenTest : public ::testing::Test {
protected:
    // The poll interval goes straight to the page. Dev backend tests use the default or 200 ms so
    // polls really happen; fake backend tests pass 1 h so only tick() drives them.
    PlanPage *openPlans(std::chrono::milliseconds pollInterval)
    {
        auto *page = new PlanPage(world->account(), pollInterval);
        world->shell()->navigator()->push(page);
        return page;
    }
    static QList<QFrame *> cards(const PlanPage *page) { return page->findChildren<QFrame *>(QStringLiteral("planCard")); }
    // Needs the exact card count. The first card's visibility shows the page is pushed and on
    // screen.
    static bool cardsShown(const PlanPage *page, int count)
    {
        const QList<QFrame *> shown = cards(page);
        return shown.size() == count && shown.first()->isVisible();
    }
    // The dialog on display (a closed one may still wait for its deletion).
    QWidget *shownDialog(const QString &name) const
    {
        // findChildren also returns closed dialogs still waiting for deletion, so only a visible
        // one counts. With several shown, the first in child order wins.
        for (QWidget *dialog : world->window()->findChildren<QWidget *>(name))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    QWidget *paymentDialog() const { return shownDialog(QStringLiteral("paymentDialog")); }
    static void clickBuy(QFrame *card) { click(card->findChild<QPushButton *>(QStringLiteral("buyButton"))); }
    static QPushButton *dialogButton(QWidget *dialog, const char *name)
    {
        return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static QString statusLine(const QWidget *dialog) { return labelText(dialog, "pollStatus"); }
    static QString orderNumber(const QWidget *dialog)
    {
        // Strips the label's prefix, e.g. "订单号: T20240501-0042" gives "T20240501-0042".
        return labelText(dialog, "orderLine").remove(QStringLiteral("订单号: "));
    }
    // The colour of the status line's band, above its text.
    static QColor statusBand(QWidget *dialog)
    {
        auto *line = dialog->findChild<QLabel *>(QStringLiteral("pollStatus"));
        // Samples the middle of the label's second pixel row, which is background above the
        // glyphs, so the colour is the band's and not the text's.
        return line->grab().toImage().pixelColor(line->width() / 2, 2);
    }

    // Made by each subclass's SetUp and destroyed with the fixture.
    std::unique_ptr<World> world;
};

// ---------------------------------------------------------------------------
// Against the local backend over HTTPS.

class PlanScreenOnDevBackend : public PlanScreenTest {
protected:
    void SetUp() override
    {
        // One dev backend process serves every test, so its request log keeps growing across
        // tests.
        backend = testing_support::sharedDevBackend();
        ASSERT_TRUE(backend);
        world = std::make_unique<World>(WorldOptions{.apiOrigin = backend->httpsOrigin});
        world->start();
        // The toaster widget is hidden so toasts cover nothing in clicks or screenshots; ToastLog
        // still hears each toast through its shown signal.
        Toaster::of(world->window()).hide();
    }
    // A new account of its own, logged in: its token is in the settings store.
    void registerAndLogIn()
    {
        // Counter plus milliseconds keep names apart across tests and runs on the shared backend,
        // e.g. "buyer1_1714540000000".
        static int counter = 0;
        const QString name = QStringLiteral("buyer%1_%2").arg(++counter).arg(QDateTime::currentMSecsSinceEpoch());
        // Registration logs the account in; its address and password are derived from the same
        // unique name.
        await(world->auth().registerAccount(name + QStringLiteral("@example.test"), QStringLiteral("secret-") + name,
                                            name),
              30s);
        ASSERT_TRUE(world->auth().state().isLoggedIn());
        ASSERT_TRUE(world->settings().authToken().has_value());
    }
    // An empty string when no token is stored.
    QString token() const { return world->settings().authToken().value_or(QString()); }
    AccountService &account() const { return world->services().get<AccountService>(); }
    // Reads the order's status from the backend itself, bypassing the dialog, to confirm what the
    // screen claims.
    QString backendStatus(const QString &orderNo) const { return await(account().getOrder(token(), orderNo)).status; }
    void payOnBackend(const QString &orderNo) const
    {
        // Marks the order paid through the dev backend's admin route, authorised by its admin key
        // header, the way a payment provider would.
        HttpClient client;
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(backend->httpsOrigin + QStringLiteral("/wp-json/zelk-dev/v1/orders/") + orderNo
                           + QStringLiteral("/pay"));
        request.headers = {{"X-Admin-Key", backend->adminKey}};
        const HttpResponse response = await(client.send(request), 30s);
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
    }
    // Requests the backend has logged for a route.
    qsizetype backendRequests(const QString &methodAndRoute) const
    {
        // Counts the backend's "[http] METHOD route -> " log lines, with routes as logged (the
        // cancel route keeps its {order_no} placeholder). Counts are cumulative, so tests compare
        // them with a count taken earlier.
        return backend->output().count(QStringLiteral("[http] ") + methodAndRoute + QStringLiteral(" -> "));
    }

    testing_support::DevBackend *backend = nullptr;
};

TEST_F(PlanScreenOnDevBackend, ListsThePlansOnSaleAsCards)
{
    // Opened with the default interval, as the app opens it.
    PlanPage *page = openPlans(PlanPage::defaultPollInterval);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 3); }, 20s));
    struct Shown {
        QString label, price, duration, description;
        bool operator==(const Shown &) const = default;
    };
    QList<Shown> shown;
    for (QFrame *card : cards(page))
        shown.append({labelText(card, "planLabel"), labelText(card, "planPrice"), labelText(card, "planDuration"),
                      labelText(card, "planDescription")});
    const QList<Shown> expected{
        {QStringLiteral("月度套餐"), QStringLiteral("¥30"), QStringLiteral("有效期 30 天"),
         QStringLiteral("30 天，全部付费节点")},
        {QStringLiteral("季度套餐"), QStringLiteral("¥79.9"), QStringLiteral("有效期 90 天"),
         QStringLiteral("90 天，全部付费节点")},
        {QStringLiteral("年度套餐"), QStringLiteral("¥288"), QStringLiteral("有效期 365 天"),
         QStringLiteral("365 天，全部付费节点，最多 3 台设备同时在线")},
    };
    // Compares card by card up to the shorter list, so a wrong card names its own field instead of
    // failing one whole-list comparison; cardsShown already checked the count.
    for (qsizetype i = 0; i < std::min(shown.size(), expected.size()); ++i) {
        EXPECT_EQ(shown[i].label, expected[i].label) << "card " << i;
        EXPECT_EQ(shown[i].price, expected[i].price) << "card " << i;
        EXPECT_EQ(shown[i].duration, expected[i].duration) << "card " << i;
        EXPECT_EQ(shown[i].description, expected[i].description) << "card " << i;
    }
    for (QFrame *card : cards(page))
        EXPECT_TRUE(card->findChild<QPushButton *>(QStringLiteral("buyButton"))->isEnabled());
    // The spinner goes once the plans are in.
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("plansSpinner"))->isVisible());
    saveScreenshot(world->window(), QStringLiteral("plan_list"));
}

TEST_F(PlanScreenOnDevBackend, BuyingWhileLoggedOutAsksToLogInAndSendsNothing)
{
    PlanPage *page = openPlans(PlanPage::defaultPollInterval);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 3); }, 20s));
    ToastLog toasts(world->window());
    // Baselines, because the shared backend's log holds earlier tests' requests too.
    const qsizetype ordersBefore = backendRequests(QStringLiteral("POST /wp-json/zelk-sub/v1/orders"));
    const qsizetype plansBefore = backendRequests(QStringLiteral("GET /wp-json/zelk-sub/v1/plans"));

    clickBuy(cards(page).first());

    // The login prompt comes at once, before any request.
    EXPECT_TRUE(toasts.contains(QStringLiteral("请先登录"), ToastKind::error));
    EXPECT_EQ(shownDialog(QStringLiteral("orderProgressDialog")), nullptr);
    // The backend logs requests in the order they come: once a later one is
    // logged, an order request would have been too.
    await(account().getPlans());
    ASSERT_TRUE(waitUntil([&] { return backendRequests(QStringLiteral("GET /wp-json/zelk-sub/v1/plans")) > plansBefore; }));
    // Still the baseline: the click sent no order.
    EXPECT_EQ(backendRequests(QStringLiteral("POST /wp-json/zelk-sub/v1/orders")), ordersBefore);
    EXPECT_EQ(paymentDialog(), nullptr);
}

TEST_F(PlanScreenOnDevBackend, APaidOrderClosesTheDialogAndReloadsTheSubscription)
{
    registerAndLogIn();
    // A new account's subscription record is loaded after login and starts inactive, which is what
    // puts the banner's subscribe button on screen.
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }, 20s));
    ASSERT_FALSE(world->auth().state().subscription->summary.active);
    ToastLog toasts(world->window());

    // The road a user takes: the banner's "订阅" button of an account without
    // an active subscription.
    auto *subscribe = world->window()->findChild<QPushButton *>(QStringLiteral("bannerSubscribeButton"));
    ASSERT_TRUE(subscribe && subscribe->isVisible());
    click(subscribe);
    // The banner button pushes the plan page; the navigator's top is that page.
    auto *page = qobject_cast<PlanPage *>(world->shell()->navigator()->top());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 3); }, 20s));
    clickBuy(cards(page).first());
    ASSERT_TRUE(waitUntil([&] { return paymentDialog() != nullptr; }, 20s));
    QWidget *dialog = paymentDialog();
    EXPECT_EQ(shownDialog(QStringLiteral("orderProgressDialog")), nullptr);
    // Exactly one order was created by the single click.
    EXPECT_EQ(backendRequests(QStringLiteral("POST /wp-json/zelk-sub/v1/orders")), 1);

    EXPECT_EQ(labelText(dialog, "paymentTitle"), QStringLiteral("微信扫码支付 · 月度套餐"));
    EXPECT_EQ(labelText(dialog, "amountLine"), QStringLiteral("金额: ¥30"));
    EXPECT_EQ(labelText(dialog, "payHint"), QStringLiteral("请使用微信扫一扫完成支付"));
    // Before any poll the count is 0 and the status is the one the creation answer carried.
    EXPECT_EQ(statusLine(dialog), QStringLiteral("等待支付中 · 已查询 0 次 · 状态: pending"));
    EXPECT_FALSE(labelShown(dialog, "slowPaymentHint"));
    const QString orderNo = orderNumber(dialog);
    ASSERT_FALSE(orderNo.isEmpty());
    // Opened from the banner, the page polls every 3 s and repeats until stopped.
    auto *timer = dialog->findChild<QTimer *>(QStringLiteral("pollTimer"));
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->intervalAsDuration(), 3000ms);
    EXPECT_FALSE(timer->isSingleShot());

    // The code on screen carries the order's payment link, unchanged.
    const QString link = await(account().wechatPay(token(), orderNo));
    EXPECT_EQ(dialog->findChild<QrCodeView *>()->text(), link);
    EXPECT_EQ(decodeQrCode(saveScreenshot(world->window(), QStringLiteral("plan_payment_dialog"))), link);

    payOnBackend(orderNo);
    // With a 3 s interval the next poll, not a manual press, sees the payment.
    ASSERT_TRUE(waitUntil([&] { return paymentDialog() == nullptr; }, 20s)) << "the next poll sees the payment";
    EXPECT_TRUE(toasts.contains(QStringLiteral("支付成功"), ToastKind::info));
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription->summary.active; }, 20s));
    EXPECT_EQ(world->auth().state().subscription->summary.plan, QStringLiteral("月度套餐"));
    // Only the dialog closes; the plan list stays pushed with its cards.
    EXPECT_EQ(world->shell()->navigator()->top(), page) << "the plan list stays on screen";
    EXPECT_TRUE(cardsShown(page, 3));
}

TEST_F(PlanScreenOnDevBackend, OnlyTheCancelButtonClosesAndCancelsTheOrder)
{
    registerAndLogIn();
    const QString cancelRoute = QStringLiteral("POST /wp-json/zelk-sub/v1/orders/{order_no}/cancel");
    // A 200 ms interval makes polls arrive fast enough to prove they continue.
    PlanPage *page = openPlans(200ms);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 3); }, 20s));
    clickBuy(cards(page).at(1));
    ASSERT_TRUE(waitUntil([&] { return paymentDialog() != nullptr; }, 20s));
    QWidget *dialog = paymentDialog();
    const QString orderNo = orderNumber(dialog);
    // Waiting for the first poll makes the later "2 次" check show that polling went on after the
    // click and Escape.
    ASSERT_TRUE(waitUntil([&] { return statusLine(dialog).contains(QStringLiteral("已查询 1 次")); }, 20s));
    // QPointer, because the timer goes when the dialog is deleted.
    QPointer<QTimer> timer = dialog->findChild<QTimer *>(QStringLiteral("pollTimer"));

    // Neither a click beside the card nor Escape closes it, and the
    // polling that would notice the payment goes on.
    const qsizetype cancelsBefore = backendRequests(cancelRoute);
    // The dialog's corner, outside its card.
    click(dialog, QPoint(4, 4));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_EQ(paymentDialog(), dialog);
    EXPECT_TRUE(waitUntil([&] { return statusLine(dialog).contains(QStringLiteral("已查询 2 次")); }, 20s));
    EXPECT_EQ(backendRequests(cancelRoute), cancelsBefore);

    click(dialogButton(dialog, "cancelPaymentButton"));
    ASSERT_TRUE(waitUntil([&] { return paymentDialog() == nullptr; }, 20s));
    EXPECT_TRUE(!timer || !timer->isActive()) << "polling has stopped";
    EXPECT_TRUE(waitUntil([&] { return backendRequests(cancelRoute) > cancelsBefore; }));
    // The backend itself shows the order cancelled, not just closed on screen.
    EXPECT_EQ(backendStatus(orderNo), QStringLiteral("cancelled"));
    EXPECT_EQ(world->shell()->navigator()->top(), page);
}

// ---------------------------------------------------------------------------
// Against an in-process backend that answers as each test says.

const QString orderNo = QStringLiteral("T20240501-0042");
// The one order every fake route speaks of; the order, payment-link and cancel routes all derive
// from it.
const QString orderPath = ordersPath + u'/' + orderNo;
const QString paymentLink = QStringLiteral("weixin://wxpay/bizpayurl?pr=Xy7Qa2B");

HttpTestServer::Reply orderReply(const QString &status)
{
    // The amount is fixed at 29.9 and only the status varies, e.g. "paid" gives
    // {"data":{"order_no":…,"amount":29.9,"status":"paid"}}.
    const Json order{{"order_no", orderNo.toStdString()}, {"amount", 29.9}, {"status", status.toStdString()}};
    return FakeBackend::json(200, QByteArray::fromStdString(Json{{"data", order}}.dump()));
}

class PlanScreenOnFakeBackend : public PlanScreenTest {
protected:
    void SetUp() override
    {
        // A 1.5 s deadline turns a route that gives no reply into a quick request failure.
        world = std::make_unique<World>(WorldOptions{.backendDeadline = 1500ms});
        world->start();
        // Any stored token makes the app treat the user as logged in, which buying requires.
        await(world->settings().setAuthToken(QStringLiteral("t0ken")));
        FakeBackend &backend = FakeBackend::instance();
        // One plan, so one card.
        backend.route(plansPath, [](const auto &) {
            return FakeBackend::json(200, R"({"data":[{"key":"quarter","label":"季度套餐","price":29.9,"duration":90}]})");
        });
        backend.route(ordersPath, [](const auto &) { return orderReply(QStringLiteral("pending")); });
        // Reads link when the request comes, so a test can set link before opening the dialog.
        backend.route(orderPath + QStringLiteral("/wechat-pay"), [this](const auto &) {
            const Json reply{{"data", {{"code_url", link.toStdString()}}}};
            return FakeBackend::json(200, QByteArray::fromStdString(reply.dump()));
        });
        // Each GET of the order takes the next queued answer, timer poll or manual press alike,
        // and pending once the queue runs out. With two queued answers, the third request gets
        // pending.
        backend.route(orderPath, [this](const HttpTestServer::Request &) {
            const int at = answered++;
            return at < answers.size() ? answers[at]() : orderReply(QStringLiteral("pending"));
        });
        backend.route(orderPath + QStringLiteral("/cancel"),
                      [](const auto &) { return FakeBackend::json(200, R"({"data":{"cancelled":true}})"); });
        // An active subscription record; tests count requests here to see the subscription
        // reloaded after a purchase.
        backend.route(mePath, [](const auto &) {
            return FakeBackend::json(200, R"({"user":{"login":"lin"},"summary":{"active":true,"status":"active"}})");
        });
        Toaster::of(world->window()).hide();
    }

    // Opens the screen and buys its one plan. The poll timer is driven by the
    // test (tick()); on its own it would not fire within the test.
    QWidget *openPaymentDialog()
    {
        // An hour-long interval keeps the real timer quiet; tick() fires it instead.
        page = openPlans(1h);
        EXPECT_TRUE(waitUntil([&] { return cardsShown(page, 1); }));
        // Returns null rather than calling first() on an empty list, so the caller's ASSERT stops
        // the test.
        if (cards(page).isEmpty())
            return nullptr;
        clickBuy(cards(page).first());
        EXPECT_TRUE(waitUntil([&] { return paymentDialog() != nullptr; }));
        return paymentDialog();
    }
    // Counts both timer polls and manual presses, unlike the status line.
    int orderQueries() const
    {
        int count = 0;
        for (const HttpTestServer::Request &request : FakeBackend::instance().requests(orderPath))
            count += request.method == "GET";
        return count;
    }
    // One tick of the poll timer, and its answer on screen (the status line
    // shows the tick's number once its answer is in).
    void tick(QWidget *dialog)
    {
        // ticks must follow the dialog's own poll count, which is why cases that open a new dialog
        // reset it.
        const int count = ++ticks;
        QPointer<QWidget> shown(dialog);
        // Emitting the timer's timeout through the meta-object runs exactly the slot a real tick
        // would.
        QMetaObject::invokeMethod(dialog->findChild<QTimer *>(QStringLiteral("pollTimer")), "timeout");
        // Done when the line shows this tick's count or its failure number, or the dialog has
        // closed after a paid answer. For the third tick it waits for "已查询 3 次" or "查询失败 #3 ·".
        ASSERT_TRUE(waitUntil([&] {
            if (!shown || !shown->isVisible())
                return true;
            const QString line = statusLine(shown);
            return line.contains(QStringLiteral("已查询 %1 次").arg(count))
                   || line.startsWith(QStringLiteral("查询失败 #%1 ·").arg(count));
        })) << "tick " << count;
    }
    // A manual query ("我已支付"); its answer ends in a toast.
    static void pressPaid(QWidget *dialog, ToastLog &toasts)
    {
        // Each manual query ends in one toast, so a longer log means its answer arrived.
        const qsizetype before = toasts.shown.size();
        click(dialogButton(dialog, "paidButton"));
        ASSERT_TRUE(waitUntil([&] { return toasts.shown.size() > before; }));
    }
    static HttpTestServer::Reply failure(int status, const char *message)
    {
        // The message is pasted into the JSON as is, giving {"message":"…"} with the chosen HTTP
        // status.
        return FakeBackend::json(status, QByteArray(R"({"message":")") + message + R"("})");
    }

    // The order route's queue, read when each request comes, so a test may refill it between
    // cases.
    QList<std::function<HttpTestServer::Reply()>> answers;
    int answered = 0;
    QString link = paymentLink;
    int ticks = 0;
    PlanPage *page = nullptr;
};

TEST_F(PlanScreenOnFakeBackend, TheStatusLineCountsTimerPollsOnly)
{
    QWidget *dialog = openPaymentDialog();
    ASSERT_TRUE(dialog);
    ToastLog toasts(world->window());
    EXPECT_EQ(labelText(dialog, "orderLine"), QStringLiteral("订单号: T20240501-0042"));
    EXPECT_EQ(labelText(dialog, "amountLine"), QStringLiteral("金额: ¥29.9"));
    EXPECT_EQ(statusLine(dialog), QStringLiteral("等待支付中 · 已查询 0 次 · 状态: pending"));

    for (int i = 0; i < 5; ++i)
        tick(dialog);
    // Opening the dialog queries nothing, so five ticks make exactly five GETs.
    EXPECT_EQ(orderQueries(), 5) << "nothing is queried when the dialog opens";
    pressPaid(dialog, toasts);
    pressPaid(dialog, toasts);

    // Two presses add two GETs, yet the status line below still counts only the five timer polls.
    EXPECT_EQ(orderQueries(), 7);
    const QPair<QString, ToastKind> stillPending{QStringLiteral("当前订单状态: pending"), ToastKind::info};
    EXPECT_EQ(toasts.shown, (QList<QPair<QString, ToastKind>>{stillPending, stillPending}));
    EXPECT_EQ(statusLine(dialog), QStringLiteral("等待支付中 · 已查询 5 次 · 状态: pending"));
}

TEST_F(PlanScreenOnFakeBackend, TheSlowPaymentHintShowsFromTheThirtiethPollWhilePending)
{
    // Thirty pending answers, then failed for the 31st query.
    for (int i = 0; i < 30; ++i)
        answers.append([] { return orderReply(QStringLiteral("pending")); });
    answers.append([] { return orderReply(QStringLiteral("failed")); });
    QWidget *dialog = openPaymentDialog();
    ASSERT_TRUE(dialog);

    // Hidden after each of polls 1 to 29; the thirtieth tick is the first to show the hint.
    for (int i = 1; i <= 29; ++i) {
        tick(dialog);
        ASSERT_FALSE(labelShown(dialog, "slowPaymentHint")) << "after poll " << i;
    }
    tick(dialog);
    EXPECT_TRUE(labelShown(dialog, "slowPaymentHint"));
    EXPECT_EQ(labelText(dialog, "slowPaymentHint"), QStringLiteral("等待支付时间较长，如已完成付款请稍后"));
    EXPECT_EQ(statusLine(dialog), QStringLiteral("等待支付中 · 已查询 30 次 · 状态: pending"));
    saveScreenshot(world->window(), QStringLiteral("plan_payment_dialog_slow"));

    tick(dialog);
    // The hint shows only while the status is pending, so the failed answer hides it again.
    EXPECT_EQ(statusLine(dialog), QStringLiteral("等待支付中 · 已查询 31 次 · 状态: failed"));
    EXPECT_FALSE(labelShown(dialog, "slowPaymentHint"));
}

TEST_F(PlanScreenOnFakeBackend, AFailedQueryTurnsTheStatusLineRedUntilTheNextAnswer)
{
    // Answers in order: a 503 for tick one, pending for tick two, a 500 for the manual press.
    answers = {[] { return failure(503, "服务暂不可用"); }, [] { return orderReply(QStringLiteral("pending")); },
               [] { return failure(500, "订单查询失败"); }};
    QWidget *dialog = openPaymentDialog();
    ASSERT_TRUE(dialog);
    ToastLog toasts(world->window());
    // Red outweighing blue tells the error band from the normal one.
    const auto isRed = [](const QColor &c) { return c.red() > c.blue(); };

    tick(dialog);
    EXPECT_EQ(statusLine(dialog), QStringLiteral("查询失败 #1 · 服务暂不可用"));
    EXPECT_TRUE(isRed(statusBand(dialog))) << statusBand(dialog).name().toStdString();
    EXPECT_TRUE(toasts.shown.isEmpty()) << "a failed poll shows no toast";
    saveScreenshot(world->window(), QStringLiteral("plan_payment_dialog_error"));

    tick(dialog);
    EXPECT_EQ(statusLine(dialog), QStringLiteral("等待支付中 · 已查询 2 次 · 状态: pending"));
    EXPECT_FALSE(isRed(statusBand(dialog))) << statusBand(dialog).name().toStdString();

    pressPaid(dialog, toasts);
    EXPECT_TRUE(toasts.contains(QStringLiteral("查询失败: 订单查询失败"), ToastKind::error));
    // The press does not count as a poll, so the failure number stays at the two timer polls made.
    EXPECT_EQ(statusLine(dialog), QStringLiteral("查询失败 #2 · 订单查询失败"));
    EXPECT_TRUE(isRed(statusBand(dialog)));
    EXPECT_EQ(paymentDialog(), dialog) << "polling goes on";
}

TEST_F(PlanScreenOnFakeBackend, PaidAndActiveBothCompleteThePurchase)
{
    struct Case {
        QString status;
        bool byHand;
    };
    // Both completing statuses, each reached once by a timer poll and once by the manual button.
    const QList<Case> cases{{QStringLiteral("paid"), false},
                            {QStringLiteral("active"), false},
                            {QStringLiteral("paid"), true},
                            {QStringLiteral("active"), true}};
    ToastLog toasts(world->window());
    for (const Case &c : cases) {
        SCOPED_TRACE((c.status + (c.byHand ? QStringLiteral(" by 我已支付") : QStringLiteral(" by a poll"))).toStdString());
        // One fixture serves all four cases, so the queue, counters and toasts are reset each
        // time.
        answers = {[status = c.status] { return orderReply(status); }};
        answered = 0;
        ticks = 0;
        toasts.shown.clear();
        const qsizetype reloadsBefore = FakeBackend::instance().requests(mePath).size();
        QWidget *dialog = openPaymentDialog();
        ASSERT_TRUE(dialog);
        QPointer<QTimer> timer = dialog->findChild<QTimer *>(QStringLiteral("pollTimer"));

        if (c.byHand)
            pressPaid(dialog, toasts);
        else
            tick(dialog);

        EXPECT_TRUE(waitUntil([&] { return paymentDialog() == nullptr; }));
        EXPECT_TRUE(toasts.contains(QStringLiteral("支付成功"), ToastKind::info));
        EXPECT_TRUE(!timer || !timer->isActive());
        EXPECT_TRUE(waitUntil([&] { return FakeBackend::instance().requests(mePath).size() > reloadsBefore; }))
            << "the subscription is reloaded";
        EXPECT_EQ(world->shell()->navigator()->top(), page);
        EXPECT_TRUE(cardsShown(page, 1));
        // Closes this page so the next case pushes a fresh one.
        page->finish(false);
    }
}

TEST_F(PlanScreenOnFakeBackend, ThePlanListShowsWhyItIsEmpty)
{
    struct Case {
        const char *what;
        std::optional<HttpTestServer::Reply> reply;
        QString message;
        bool isError;
    };
    // With no reply at all the request ends at the 1.5 s deadline, so only the message's prefix is
    // known.
    const QList<Case> cases{
        {"a failure", failure(500, "系统维护中"), QStringLiteral("套餐加载失败: 系统维护中"), true},
        {"an empty list", FakeBackend::json(200, R"({"data":[]})"), QStringLiteral("暂无套餐"), false},
        {"no list", FakeBackend::json(200, R"({"success":true})"), QStringLiteral("暂无套餐"), false},
        {"no answer", std::nullopt, QStringLiteral("套餐加载失败: "), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the plans route before its page is opened.
        FakeBackend::instance().route(plansPath, [reply = c.reply](const auto &) { return reply; });
        PlanPage *opened = openPlans(1h);
        auto *spinner = opened->findChild<QWidget *>(QStringLiteral("plansSpinner"));
        // Checked right after opening, before the plans answer can arrive.
        EXPECT_TRUE(spinner && spinner->isVisible()) << "a spinner while the plans load";
        ASSERT_TRUE(waitUntil([&] { return labelShown(opened, "plansMessage"); }, 5s));
        EXPECT_THAT(labelText(opened, "plansMessage").toStdString(), StartsWith(c.message.toStdString()));
        const QColor color = opened->findChild<QLabel *>(QStringLiteral("plansMessage"))->palette().color(QPalette::WindowText);
        // Errors show in a clearly red text colour, red exceeding blue by more than 64; the
        // empty-list messages do not.
        EXPECT_EQ(color.red() > color.blue() + 64, c.isError) << color.name().toStdString();
        EXPECT_TRUE(cards(opened).isEmpty());
        opened->finish(false);
    }
}

TEST_F(PlanScreenOnFakeBackend, ACardShowsTheDurationAndDescriptionOnlyWhenThePlanHasThem)
{
    // Mixes the keys a plan may use (id, name and days as well as key, label and duration), a
    // number sent as a string, and an entry that is not an object; the three objects make three
    // cards.
    FakeBackend::instance().route(plansPath, [](const auto &) {
        return FakeBackend::json(200, R"({"data":[
            {"id":3,"name":"体验套餐","price":"19.90","days":7,"description":"  含 1 台设备  "},
            {"key":"forever","label":"永久套餐","price":30.00,"description":"   "},
            "not a plan",
            {"key":"free","label":"","price":0,"duration":"90"}]})");
    });
    page = openPlans(1h);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 3); }));
    struct Shown {
        const char *card;
        QString label, price;
        std::optional<QString> duration, description;
    };
    // A padded description keeps its spaces, a whitespace-only one gets no label, a missing
    // duration gets none, and "90" as a string still reads as 90 days.
    const QList<Shown> expected{
        {"体验套餐", QStringLiteral("体验套餐"), QStringLiteral("¥19.9"), QStringLiteral("有效期 7 天"),
         QStringLiteral("  含 1 台设备  ")},
        {"永久套餐", QStringLiteral("永久套餐"), QStringLiteral("¥30.0"), std::nullopt, std::nullopt},
        {"no label", QString(), QStringLiteral("¥0"), QStringLiteral("有效期 90 天"), std::nullopt},
    };
    const QList<QFrame *> shown = cards(page);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].card);
        // Tells a label that was never made (nullopt) from an empty one, since the card adds
        // duration and description only when the plan has them.
        const auto optionalText = [&](const char *name) -> std::optional<QString> {
            const auto *label = shown[i]->findChild<QLabel *>(QString::fromLatin1(name));
            return label ? std::optional<QString>(label->text()) : std::nullopt;
        };
        EXPECT_EQ(labelText(shown[i], "planLabel"), expected[i].label);
        EXPECT_EQ(labelText(shown[i], "planPrice"), expected[i].price);
        EXPECT_EQ(optionalText("planDuration"), expected[i].duration);
        EXPECT_EQ(optionalText("planDescription"), expected[i].description);
    }
}

TEST_F(PlanScreenOnFakeBackend, AFailedOrderClosesTheProgressDialogAndSaysWhy)
{
    struct Case {
        const char *what;
        QString path;
        std::optional<HttpTestServer::Reply> reply;
        QString toast;
    };
    // The payment-link case breaks only the wechat-pay route. That route stays broken afterwards,
    // but the one later case fails at the order request before reaching it.
    const QList<Case> cases{
        {"the order is refused", ordersPath, failure(400, "套餐不存在"), QStringLiteral("套餐不存在")},
        {"no order in the answer", ordersPath, FakeBackend::json(200, R"({"success":true})"),
         QStringLiteral("创建订单响应异常")},
        {"no payment link", orderPath + QStringLiteral("/wechat-pay"), FakeBackend::json(200, R"({"data":{}})"),
         QStringLiteral("未返回支付二维码")},
        {"no answer", ordersPath, std::nullopt, QStringLiteral("下单失败: ")},
    };
    page = openPlans(1h);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 1); }));
    ToastLog toasts(world->window());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeBackend::instance().route(c.path, [reply = c.reply](const auto &) { return reply; });
        toasts.shown.clear();
        clickBuy(cards(page).first());
        // Looked up right after the click: the progress dialog is shown before any answer.
        QWidget *progress = shownDialog(QStringLiteral("orderProgressDialog"));
        ASSERT_TRUE(progress) << "a progress dialog while the order is made";
        if (!c.reply) {
            // Neither a click beside it nor Escape takes it away, and Escape
            // does not reach the screen under it.
            click(progress, QPoint(4, 4));
            QTest::keyClick(progress, Qt::Key_Escape);
            EXPECT_TRUE(progress->isVisible());
            // Escape left the plan page open as well.
            EXPECT_FALSE(page->isFinished());
            saveScreenshot(world->window(), QStringLiteral("plan_progress"));
        }
        ASSERT_TRUE(waitUntil([&] { return !toasts.shown.isEmpty(); }, 10s));
        EXPECT_THAT(toasts.shown.first().first.toStdString(), StartsWith(c.toast.toStdString()));
        EXPECT_EQ(toasts.shown.first().second, ToastKind::error);
        EXPECT_EQ(shownDialog(QStringLiteral("orderProgressDialog")), nullptr);
        EXPECT_EQ(paymentDialog(), nullptr);
        // Restores a working order route so the next case fails only where it means to.
        FakeBackend::instance().route(ordersPath, [](const auto &) { return orderReply(QStringLiteral("pending")); });
    }
}

TEST_F(PlanScreenOnFakeBackend, AScreenClosedWhileOrderingShowsNothingLater)
{
    // An empty optional means the backend never answers.
    FakeBackend::instance().route(ordersPath, [](const auto &) { return std::optional<HttpTestServer::Reply>(); });
    page = openPlans(1h);
    ASSERT_TRUE(waitUntil([&] { return cardsShown(page, 1); }));
    ToastLog toasts(world->window());
    clickBuy(cards(page).first());
    ASSERT_TRUE(shownDialog(QStringLiteral("orderProgressDialog")));

    page->finish(false);
    // Closing the page takes its progress dialog with it.
    EXPECT_EQ(shownDialog(QStringLiteral("orderProgressDialog")), nullptr) << "the dialog goes with its screen";
    // The order request runs into the 1.5 s deadline; its failure must not
    // show up on the home screen.
    EXPECT_FALSE(waitUntil([&] { return !toasts.shown.isEmpty() || paymentDialog(); }, 3s));
}

TEST_F(PlanScreenOnFakeBackend, TheQrCodeReadsBackAsThePaymentLink)
{
    QString longLink = QStringLiteral("https://pay.example.com/qr?order=T20240501-0042&sign=");
    // Cycles through 13 characters, including '+', '/', '=' and '%', until the link reaches 400;
    // the character at i = 13 is the one at i = 0 again. A round trip through the code must keep
    // every one of them.
    for (int i = 0; longLink.size() < 400; ++i)
        longLink += QStringLiteral("Zx9+/=%2B-_.~")[i % 13];
    const QStringList links{paymentLink, longLink};
    QTemporaryDir pictures;
    // Starts at 0, so the short link needs any positive size and the long one a strictly larger
    // symbol.
    int previousSize = 0;
    for (const QString &tested : links) {
        SCOPED_TRACE(tested.toStdString());
        link = tested;
        QWidget *dialog = openPaymentDialog();
        ASSERT_TRUE(dialog);
        auto *code = dialog->findChild<QrCodeView *>();
        EXPECT_GT(code->symbolSize(), previousSize) << "a longer link needs a larger symbol";
        previousSize = code->symbolSize();
        // The grab goes to one temporary file, overwritten on each pass.
        EXPECT_EQ(decodeQrCode(grabInto(world->window(), pictures.filePath(QStringLiteral("payment.png")))), tested);
        click(dialogButton(dialog, "cancelPaymentButton"));
        ASSERT_TRUE(waitUntil([&] { return paymentDialog() == nullptr; }, 10s));
        // Cancels and closes the page so the next link gets a new dialog.
        page->finish(false);
    }
}

// What a price or amount looks like on screen, from the backend's JSON.
TEST(PlanPriceText, ShowsTheNumberAsTheBackendSentIt)
{
    // A JSON integer shows without decimals, while any float keeps at least one, as 30.00 and 1e2
    // show. A numeric string reads as its number, and a non-numeric or missing price shows ¥0.
    const struct {
        const char *json;
        QString shown;
    } cases[] = {
        {R"({"price":30})", QStringLiteral("¥30")},
        {R"({"price":29.9})", QStringLiteral("¥29.9")},
        {R"({"price":30.00})", QStringLiteral("¥30.0")},
        {R"({"price":0.1})", QStringLiteral("¥0.1")},
        {R"({"price":1e2})", QStringLiteral("¥100.0")},
        {R"({"price":"29.90"})", QStringLiteral("¥29.9")},
        {R"({"price":"30"})", QStringLiteral("¥30")},
        {R"({"price":"三十"})", QStringLiteral("¥0")},
        {R"({})", QStringLiteral("¥0")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlanPage::priceText(Plan::fromJson(Json::parse(c.json)).price), c.shown) << c.json;
}

} // namespace
