// Every screen in both languages of the interface, reached the way a user
// reaches it. Each state is saved as a picture (screenshots/zh_*.png and
// en_*.png) and checked for texts that do not fit their widget.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/service_container.h"
#include "controllers/preferences_controller.h"
#include "controllers/routing_controller.h"
#include "i18n/ui_language.h"
#include "models/user.h"
#include "pages/account_page.h"
#include "pages/device_management_page.h"
#include "pages/home_page.h"
#include "pages/login_page.h"
#include "pages/page.h"
#include "pages/plan_page.h"
#include "pages/register_page.h"
#include "pages/routing_rules_page.h"
#include "pages/settings_page.h"
#include "pages/widgets/mode_switch.h"
#include "pages/widgets/node_selector.h"
#include "pages/widgets/toast.h"
#include "services/settings_service.h"
#include "services/update_service.h"
#include "shell/tray_service.h"

#include "support/await.h"
#include "support/release_signing.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Every picture is written under this build-time directory; look() creates it before each save, so
// it need not exist beforehand.
const QString folder = QStringLiteral(TARVO_SCREENSHOT_DIR);

QString describe(const QWidget *widget, const QString &text)
{
    // Builds the text of one failure, e.g. a 120 px button named loginButton showing "Log in"
    // yields: loginButton "Log in" (120 px wide). A widget with no object name shows an empty name
    // before the quotes.
    return QStringLiteral("%1 \"%2\" (%3 px wide)").arg(widget->objectName(), text).arg(widget->width());
}

// The visible texts under `root` that their widget cuts off: a one-line
// label or a button narrower than its text, a wrapped label shorter than its
// lines.
QStringList clippedTexts(QWidget *root)
{
    // One entry per widget whose text does not fit; an empty list is what look() expects.
    QStringList clipped;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // isVisibleTo(root) judges visibility relative to root, so a grabbed scroll content widget
        // is checked even where it lies outside the window's view. Empty labels and labels not yet
        // given a width are skipped.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0)
            continue;
        // contentsRect leaves out the frame and margins, so a one-line text is compared with the
        // space it can actually be drawn in.
        const QRect room = label->contentsRect();
        // A wrapped label keeps its width and runs out of height instead: heightForWidth gives the
        // height its lines need at the current width. One pixel of slack absorbs rounding, e.g.
        // needing 41 px in a 40 px label passes, needing 42 px fails.
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + 1)
                clipped.append(describe(label, label->text()));
        } else if (label->fontMetrics().boundingRect(QRect(), 0, label->text()).width() > room.width()) {
            clipped.append(describe(label, label->text()));
        }
    }
    // A button's minimumSizeHint covers its text, icon and style padding, so a button narrower
    // than that hint draws its text cut. Buttons without text are passed over.
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty())
            continue;
        if (button->minimumSizeHint().width() > button->width())
            clipped.append(describe(button, button->text()));
    }
    return clipped;
}

// Each TEST_P below runs once per language given at INSTANTIATE_TEST_SUITE_P, each time against a
// freshly built World.
class TranslatedScreens : public ::testing::TestWithParam<UiLanguage> {
protected:
    // The order matters: the language goes in before the World exists, because screens take the
    // language in force when they are built. serve() runs before start() so the backend routes are
    // in place when start-up sends its first requests.
    void SetUp() override
    {
        // If the language cannot be installed, the ASSERT ends this test before any screen is
        // built.
        ASSERT_TRUE(installUiLanguage(GetParam()));
        world = std::make_unique<World>(options());
        serve();
        world->start();
        window = world->window();
        // Start-up may leave a toast on screen; hiding it keeps it out of the first pictures and
        // out of the clipping check.
        Toaster::of(window).hide();
    }
    // Subclasses return options that prepare stored state before start-up; the default prepares
    // nothing.
    virtual WorldOptions options() { return {}; }
    // Sets up the in-process backend before the start-up asks it anything.
    virtual void serve() {}
    // The clipboard is cleared so a pasted address cannot reach the next test. The world is
    // destroyed before the language is reset, and Chinese is put back so each test starts from the
    // same language.
    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        world.reset();
        installUiLanguage(UiLanguage::chinese);
    }

    // The file name starts with the language, e.g. English and "home" give en_home.png.
    QString prefix() const { return GetParam() == UiLanguage::english ? QStringLiteral("en_") : QStringLiteral("zh_"); }

    // Saves the picture of `widget` and checks that none of its texts is cut.
    void look(QWidget *widget, const QString &name)
    {
        settle();
        QDir().mkpath(folder);
        EXPECT_TRUE(widget->grab().save(folder + u'/' + prefix() + name + QStringLiteral(".png"))) << name.toStdString();
        const QStringList clipped = clippedTexts(widget);
        EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << ": " << clipped.join(QStringLiteral("; ")).toStdString();
    }

    // The shell's page stack: push() shows a page, and top() or currentWidget() give the one on
    // top.
    Navigator *navigator() const { return world->shell()->navigator(); }

    // Owns the whole application under test; reset in TearDown.
    std::unique_ptr<World> world;
    // Points into world and is valid only while world lives.
    TarvoApp *window = nullptr;
};

TEST_P(TranslatedScreens, Home)
{
    look(window, QStringLiteral("home"));
    // The node list opens the way a user opens it, by clicking the drop-down; Escape then closes
    // it again.
    click(window->findChild<QWidget *>(QStringLiteral("nodeDropDown")));
    auto *list = window->findChild<QListView *>(QStringLiteral("nodeList"));
    ASSERT_TRUE(list && list->isVisible());
    look(window, QStringLiteral("home_node_list"));
    QTest::keyClick(list, Qt::Key_Escape);
}

TEST_P(TranslatedScreens, HomeWithoutServers)
{
    // An empty node list stands for a server that has no nodes, and the selector must then show
    // its noNodesText label.
    auto *selector = window->findChild<NodeSelector *>(QStringLiteral("nodeSelector"));
    ASSERT_NE(selector, nullptr);
    selector->setNodes({}, {});
    ASSERT_TRUE(window->findChild<QLabel *>(QStringLiteral("noNodesText"))->isVisible());
    look(window, QStringLiteral("home_no_servers"));
}

TEST_P(TranslatedScreens, LoginDialogOverTheHomeScreen)
{
    world->home()->openLoginDialog();
    // The dialog is looked up again at each use rather than kept as a pointer; the wait below
    // covers it appearing only after openLoginDialog returns.
    const auto dialog = [&] { return window->findChild<QWidget *>(QStringLiteral("loginDialog")); };
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    // Both fields are emptied and submitted so the login form shows its empty-field errors in the
    // picture.
    dialog()->findChild<QLineEdit *>(QStringLiteral("usernameInput"))->clear();
    dialog()->findChild<QLineEdit *>(QStringLiteral("passwordInput"))->clear();
    click(dialog()->findChild<QPushButton *>(QStringLiteral("submitButton")));
    look(window, QStringLiteral("home_login_dialog"));
    click(dialog()->findChild<QPushButton *>(QStringLiteral("switchModeButton")));
    // After switching to registration, an email without an @ sign is typed so that the register
    // form is pictured with its error.
    QTest::keyClicks(dialog()->findChild<QLineEdit *>(QStringLiteral("emailInput")), QStringLiteral("li.example"));
    click(dialog()->findChild<QPushButton *>(QStringLiteral("submitButton")));
    look(window, QStringLiteral("home_register_dialog"));
    click(dialog()->findChild<QPushButton *>(QStringLiteral("cancelButton")));
}

TEST_P(TranslatedScreens, Settings)
{
    auto *page = new SettingsPage(world->app(), world->auth(), world->account(), world->services().get<PreferencesController>(),
                                  world->services().get<UpdateService>());
    // The settings page is built by hand with the world's services and pushed the way the shell
    // shows it.
    navigator()->push(page);
    look(window, QStringLiteral("settings"));
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // The window picture shows only the visible part of the page; grabbing the scroll area's
    // content widget pictures and checks the whole column, including parts scrolled out of view.
    look(scroll->widget(), QStringLiteral("settings_whole"));
}

// The user's own rules, their editor with a refused value, an import with
// refused lines, the export, and the DNS fields with a refused server.
TEST_P(TranslatedScreens, RoutingRulesAndDns)
{
    RoutingController &routing = world->app().routing();
    // await lets the rules be stored before the settings page is built, so the rules page opened
    // later lists all five. There is one rule per match kind, and the long host name tests how the
    // list copes with width.
    testing_support::await(routing.setUserRules({
        {RuleMatch::domainSuffix, QStringLiteral("example.cn"), RuleAction::direct},
        {RuleMatch::fullDomain, QStringLiteral("a-rather-long-host-name.of-some-service.example.com"), RuleAction::proxy},
        {RuleMatch::keyword, QStringLiteral("adserver"), RuleAction::block},
        {RuleMatch::address, QStringLiteral("2001:db8::/32"), RuleAction::direct},
        {RuleMatch::regex, QStringLiteral("^ads?\\."), RuleAction::block},
    }));
    auto *settings = new SettingsPage(world->app(), world->auth(), world->account(),
                                      world->services().get<PreferencesController>(), world->services().get<UpdateService>());
    navigator()->push(settings);
    auto *scroll = settings->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    auto *remote = settings->findChild<QLineEdit *>(QStringLiteral("remoteDnsInput"));
    ASSERT_NE(remote, nullptr);
    // selectAll makes the typed text replace the field's present value instead of being added to
    // it.
    remote->selectAll();
    QTest::keyClicks(remote, QStringLiteral("dns.example"));
    // The picture is of the window, so the DNS tile is scrolled into view first.
    scroll->ensureWidgetVisible(settings->findChild<QWidget *>(QStringLiteral("dnsTile")));
    look(window, QStringLiteral("settings_dns_refused"));

    click(settings->findChild<QWidget *>(QStringLiteral("userRulesEntry")));
    // The click on userRulesEntry is expected to push the rules page; a failed cast means some
    // other page is on top.
    auto *rules = qobject_cast<RoutingRulesPage *>(navigator()->top());
    ASSERT_NE(rules, nullptr);
    look(window, QStringLiteral("routing_rules"));

    click(rules->findChild<QPushButton *>(QStringLiteral("addRuleButton")));
    QWidget *editor = window->findChild<QWidget *>(QStringLiteral("ruleEditorDialog"));
    ASSERT_TRUE(editor && editor->isVisible());
    auto *match = editor->findChild<QComboBox *>(QStringLiteral("ruleMatchChoice"));
    match->setCurrentIndex(4);
    // A prefix length of 33 exceeds the 32 bits of an IPv4 address, which puts the editor into its
    // refused-value state.
    QTest::keyClicks(editor->findChild<QLineEdit *>(QStringLiteral("ruleValueInput")), QStringLiteral("10.0.0.0/33"));
    look(window, QStringLiteral("routing_rule_editor"));
    click(editor->findChild<QPushButton *>(QStringLiteral("cancelButton")));
    // Lets the cancelled editor go before the import button is clicked.
    settle();

    click(rules->findChild<QPushButton *>(QStringLiteral("importRulesButton")));
    QWidget *importer = window->findChild<QWidget *>(QStringLiteral("ruleImportDialog"));
    ASSERT_TRUE(importer && importer->isVisible());
    // Four lines of text, pasted at once; the report pictured below shows how the import judged
    // them.
    importer->findChild<QPlainTextEdit *>()->setPlainText(
        QStringLiteral("proxy domain:github.com\nallow example.org\ndirect 192.0.2.0/40\nblock regexp:(?=ads)\n"));
    look(window, QStringLiteral("routing_rules_import"));
    click(importer->findChild<QPushButton *>(QStringLiteral("importRulesButton")));
    // The import report appears after the click returns, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return rules->findChild<QWidget *>(QStringLiteral("importReport"))->isVisible(); }));
    // The import may raise a toast, which would cover part of the report.
    Toaster::of(window).hide();
    auto *rulesScroll = rules->findChild<QScrollArea *>();
    // The scrolled content grew by the report; adjustSize resizes it to its new size hint so the
    // grab includes everything.
    rulesScroll->widget()->adjustSize();
    look(rulesScroll->widget(), QStringLiteral("routing_rules_import_report"));

    click(rules->findChild<QPushButton *>(QStringLiteral("exportRulesButton")));
    QWidget *exporter = window->findChild<QWidget *>(QStringLiteral("ruleExportDialog"));
    ASSERT_TRUE(exporter && exporter->isVisible());
    look(window, QStringLiteral("routing_rules_export"));
    click(exporter->findChild<QPushButton *>(QStringLiteral("closeButton")));
}

TEST_P(TranslatedScreens, SettingsWithANewVersion)
{
    // The signer holds a key pair whose public half is given to the update setup below, so the
    // served signature verifies.
    const testing_support::ReleaseSigner signer;
    const QByteArray manifest = testing_support::manifestFor(
        QStringLiteral("9.1.0"), FakeBackend::instance().url(QStringLiteral("/downloads/tarvo/setup.exe")), "setup",
        QStringLiteral("更快的连接\n修复了托盘图标的问题"));
    // The fake backend serves the manifest, and at the .sig path the signature of exactly those
    // bytes.
    FakeBackend::instance().route(QStringLiteral("/downloads/tarvo/release.json"),
                                  [manifest](const auto &) { return FakeBackend::json(200, manifest); });
    const QByteArray signature = signer.sign(manifest);
    FakeBackend::instance().route(QStringLiteral("/downloads/tarvo/release.json.sig"),
                                  [signature](const auto &) { return FakeBackend::text(signature); });
    // This UpdateService is built locally with the test key instead of the world's; the page below
    // is handed this one.
    UpdateSetup setup = UpdateSetup::ofThisProgram();
    setup.publicKeyPem = signer.publicKeyPem();
    UpdateService updates(world->settings(), std::move(setup));
    // The page must be built after a check whose verdict is newer, so it opens showing an
    // available update.
    ASSERT_EQ(testing_support::await(updates.check()).verdict, UpdateService::Verdict::newer);

    auto *page = new SettingsPage(world->app(), world->auth(), world->account(), world->services().get<PreferencesController>(), updates);
    navigator()->push(page);
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    look(scroll->widget(), QStringLiteral("settings_update_available"));
    // Here the package manager installs updates; the tile says so.
    click(page->findChild<QPushButton *>(QStringLiteral("installUpdateButton")));
    // Installing here ends in a failure state that the status label marks with its failure
    // property; the test waits for it because it is set after the click returns.
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel *>(QStringLiteral("updateStatus"))->property("failure").toBool(); }));
    // The column grew by the longer status: let the scrolled content follow.
    scroll->widget()->layout()->activate();
    scroll->widget()->adjustSize();
    look(scroll->widget(), QStringLiteral("settings_update_package_manager"));
    delete page; // before `updates`, which it shows
}

TEST_P(TranslatedScreens, LoginRegisterAndPasswordReset)
{
    auto *login = new LoginPage(world->auth());
    navigator()->push(login);
    // Logging in with empty fields pictures the login page with its errors.
    click(login->findChild<QPushButton *>(QStringLiteral("loginButton")));
    look(window, QStringLiteral("login_errors"));

    click(login->findChild<QPushButton *>(QStringLiteral("forgotPasswordButton")));
    // The reset dialog is only found once it exists, so waiting for it to be non-null is enough;
    // Escape closes it.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget *>(QStringLiteral("passwordResetDialog")) != nullptr; }));
    look(window, QStringLiteral("password_reset"));
    QTest::keyClick(window->findChild<QWidget *>(QStringLiteral("passwordResetDialog")), Qt::Key_Escape);
    settle();

    click(login->findChild<QPushButton *>(QStringLiteral("goToRegisterButton")));
    auto *registration = qobject_cast<RegisterPage *>(navigator()->currentWidget());
    ASSERT_NE(registration, nullptr);
    // The confirmation typed differs from the password, so with these short values the register
    // page is pictured with its error messages.
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("usernameInput")), QStringLiteral("li"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("emailInput")), QStringLiteral("li.example"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("passwordInput")), QStringLiteral("12345"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("confirmationInput")), QStringLiteral("1234"));
    click(registration->findChild<QPushButton *>(QStringLiteral("registerButton")));
    look(window, QStringLiteral("register_errors"));
}

TEST_P(TranslatedScreens, SubscriptionFromTheClipboard)
{
    // The clipboard holds a subscription address on the fake backend; pasting with Ctrl+V on the
    // window opens the import dialog. TearDown clears the clipboard afterwards.
    QGuiApplication::clipboard()->setText(FakeBackend::instance().url(QStringLiteral("/pasted/sub")));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    const auto dialog = [&] { return window->findChild<QWidget *>(QStringLiteral("subscriptionImportDialog")); };
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    look(window, QStringLiteral("clipboard_subscription"));
    click(dialog()->findChild<QPushButton *>(QStringLiteral("cancelButton")));
}

// Names each instance by its language, so a test is reported as e.g.
// BothLanguages/TranslatedScreens.Home/English instead of by a number.
const auto languageName = [](const auto &info) {
    return std::string(info.param == UiLanguage::english ? "English" : "Chinese");
};

INSTANTIATE_TEST_SUITE_P(BothLanguages, TranslatedScreens,
    ::testing::Values(UiLanguage::chinese, UiLanguage::english), languageName);

// The account's screens, logged in with an active subscription, against the
// in-process backend.
class TranslatedAccountScreens : public TranslatedScreens {
protected:
    // The common prefix of the account service's routes.
    static constexpr auto servicePath = "/wp-json/zelk-sub/v1";
    // Joins the prefix and a tail, e.g. path("/me") gives "/wp-json/zelk-sub/v1/me".
    static QString path(const char *tail)
    {
        return QString::fromLatin1(servicePath) + QString::fromLatin1(tail);
    }

    // prepare stores a token and a user before start-up, so the app starts already logged in as
    // this user; the user is copied into the lambda.
    WorldOptions options() override
    {
        AuthUser user;
        user.id = 7;
        user.login = QStringLiteral("linxiao");
        user.displayName = QStringLiteral("林晓");
        user.email = QStringLiteral("linxiao@tarvo.test");
        return WorldOptions{.prepare = [user](SettingsService &settings) {
            testing_support::await(settings.setAuthToken(QStringLiteral("t0ken")));
            testing_support::await(settings.setAuthUser(user));
        }};
    }
    // Each endpoint the start-up and the account screens ask for gets a fixed 200 reply. The token
    // is reported valid, the node list is empty, and the summary is active.
    void serve() override
    {
        FakeBackend &fake = FakeBackend::instance();
        reply(QStringLiteral("/wp-json/jwt-auth/v1/token/validate"), R"({"code":"jwt_auth_valid_token"})");
        reply(path("/premium-content"), R"({"data":{"nodes":[]}})");
        reply(path("/me"), R"({"data":{"summary":{"active":true,"status":"active","plan":"季度套餐",
                                "expires_at":"2030-01-02"}}})");
        // Two devices, only the first marked current, so the device page is expected to show two
        // cards.
        reply(path("/devices"), R"({"data":{"max_devices":3,"devices":[
            {"device_id":"win-1","device_name":"Windows PC - studio","device_type":"desktop","is_current":true,
             "login_time":"2024-05-01 09:12:00","last_active":"2024-05-01 10:30:00","ip_address":"203.0.113.7"},
            {"device_id":"ios-7f3a","device_name":"林晓的 iPhone","device_type":"mobile",
             "login_time":"2024-04-28 21:05:00","last_active":"2024-04-30 08:00:00","ip_address":"198.51.100.23"}]}})");
        // Two plans, only the first with a description, so cards with and without one are both
        // pictured.
        reply(path("/plans"), R"({"data":[
            {"key":"month","label":"月度套餐","price":30,"duration":30,"description":"全部付费线路，3 台设备同时在线"},
            {"key":"year","label":"年度套餐","price":288,"duration":365}]})");
        // The order number created here must match the paths of the order routes below, which the
        // payment dialog calls with it.
        reply(path("/orders"), R"({"data":{"order_no":"T20240501-0042","amount":30,"status":"pending"}})");
        reply(path("/orders/T20240501-0042"),
            R"({"data":{"order_no":"T20240501-0042","amount":30,"status":"pending"}})");
        reply(path("/orders/T20240501-0042/wechat-pay"),
            R"({"data":{"code_url":"weixin://wxpay/bizpayurl?pr=Xy7Qa2B"}})");
        fake.route(path("/orders/T20240501-0042/cancel"),
            [](const auto &) { return FakeBackend::json(200, R"({"data":{"cancelled":true}})"); });
    }
    // The body is captured by value; every request to that path gets status 200 and this body.
    static void reply(const QString &at, const QByteArray &body)
    {
        FakeBackend::instance().route(at, [body](const auto &) { return FakeBackend::json(200, body); });
    }
    // The subscription is known once the start-up's refresh has answered.
    void waitForSubscription()
    {
        // Twenty seconds allow for the start-up's requests to the fake backend to be answered.
        ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }, 20s));
    }
    // Several widgets can carry the same name, e.g. a closed dialog that still exists; the first
    // visible one is returned, or nullptr when none is shown.
    QWidget *shownDialog(const QString &name) const
    {
        for (QWidget *dialog : window->findChildren<QWidget *>(name))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
};

TEST_P(TranslatedAccountScreens, HomeAndTheAccountDialog)
{
    waitForSubscription();
    look(window, QStringLiteral("home_subscribed"));
    // The account dialog is opened from the home screen and looked up among visible widgets only.
    world->home()->openAccountDialog();
    QWidget *dialog = shownDialog(QStringLiteral("accountDialog"));
    ASSERT_TRUE(dialog);
    look(window, QStringLiteral("account_dialog"));
    click(dialog->findChild<QPushButton *>(QStringLiteral("closeButton")));
}

TEST_P(TranslatedAccountScreens, AccountAndDevices)
{
    waitForSubscription();
    auto *account = new AccountPage(world->auth(), world->account());
    navigator()->push(account);
    look(window, QStringLiteral("account"));

    click(account->findChild<QPushButton *>(QStringLiteral("deviceManagementButton")));
    auto *devices = qobject_cast<DeviceManagementPage *>(navigator()->top());
    ASSERT_NE(devices, nullptr);
    // Two cards are expected, one for each device served by /devices.
    ASSERT_TRUE(waitUntil([&] { return devices->findChildren<DeviceCard *>().size() == 2; }, 20s));
    look(window, QStringLiteral("devices"));

    // The last card that has a kickButton is used; cards without one are passed over.
    QPushButton *kick = nullptr;
    for (DeviceCard *card : devices->findChildren<DeviceCard *>())
        if (auto *button = card->findChild<QPushButton *>(QStringLiteral("kickButton")))
            kick = button;
    ASSERT_NE(kick, nullptr);
    click(kick);
    QWidget *confirmation = shownDialog(QStringLiteral("removeDeviceDialog"));
    ASSERT_TRUE(confirmation);
    look(window, QStringLiteral("devices_remove"));
    click(confirmation->findChild<QPushButton *>(QStringLiteral("cancelButton")));

    // From now on /devices answers 503, so a freshly pushed device page fails to load; its visible
    // retryButton marks the failed state.
    FakeBackend::instance().route(path("/devices"),
        [](const auto &) { return FakeBackend::json(503, R"({"message":"服务暂不可用"})"); });
    navigator()->push(new DeviceManagementPage(world->account()));
    auto *failed = qobject_cast<DeviceManagementPage *>(navigator()->top());
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] { return failed->findChild<QPushButton *>(QStringLiteral("retryButton"))->isVisible(); }, 20s));
    look(window, QStringLiteral("devices_failed"));
}

TEST_P(TranslatedAccountScreens, PlansAndThePaymentDialog)
{
    waitForSubscription();
    auto *plans = new PlanPage(world->account(), 1h);
    navigator()->push(plans);
    // Two cards are expected, one for each plan served by /plans.
    ASSERT_TRUE(waitUntil([&] { return plans->findChildren<PlanCard *>().size() == 2; }, 20s));
    look(window, QStringLiteral("plans"));

    // Buying the first plan creates the order whose routes serve() set up, and the payment dialog
    // opens after a reply.
    click(plans->findChildren<PlanCard *>().first()->findChild<QPushButton *>(QStringLiteral("buyButton")));
    ASSERT_TRUE(waitUntil([&] { return shownDialog(QStringLiteral("paymentDialog")) != nullptr; }, 20s));
    QWidget *dialog = shownDialog(QStringLiteral("paymentDialog"));
    look(window, QStringLiteral("payment"));

    // The order query now fails with 500; firing the poll timer's timeout at once starts a query
    // without waiting for the timer.
    FakeBackend::instance().route(path("/orders/T20240501-0042"),
        [](const auto &) { return FakeBackend::json(500, R"({"message":"订单查询失败"})"); });
    QMetaObject::invokeMethod(dialog->findChild<QObject *>(QStringLiteral("pollTimer")), "timeout");
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("pollStatus"));
    // The test waits until the poll status text contains "#1" before the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return status->text().contains(QStringLiteral("#1")); }, 20s));
    look(window, QStringLiteral("payment_failed_query"));
    click(dialog->findChild<QPushButton *>(QStringLiteral("cancelPaymentButton")));
    // The test ends only once the cancelled payment dialog is no longer shown.
    ASSERT_TRUE(waitUntil([&] { return shownDialog(QStringLiteral("paymentDialog")) == nullptr; }, 20s));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TranslatedAccountScreens,
    ::testing::Values(UiLanguage::chinese, UiLanguage::english), languageName);

// The screens speak the language in force when they are built.
// The mode switch and the tray call a mode by the same name.
TEST(LanguageOfTheScreens, EachModeHasOneNameOnTheSwitchAndInTheTray)
{
    // The language is switched inside one test, which relies on both labels being looked up under
    // the language installed at that time.
    for (const UiLanguage language : {UiLanguage::chinese, UiLanguage::english}) {
        ASSERT_TRUE(installUiLanguage(language));
        for (const ProxyMode mode : {ProxyMode::pac, ProxyMode::global, ProxyMode::tun}) {
            const QString name = ModeSwitch::label(mode);
            const QString inTray = TrayService::modeLabel(mode);
            // The tray name must begin with the switch's name followed by a space or by 模式, e.g. a
            // switch label "Global" passes with a tray label "Global mode".
            EXPECT_TRUE(inTray.startsWith(name + u' ') || inTray.startsWith(name + QStringLiteral("模式")))
                << name.toStdString() << " / " << inTray.toStdString();
        }
    }
    // Chinese is put back so the following tests start from it.
    installUiLanguage(UiLanguage::chinese);
}

TEST(LanguageOfTheScreens, EnglishTextsDifferFromTheChineseOnes)
{
    // A plain World started with false; only the services that the settings page takes are needed.
    World world;
    world.start(false);
    // Each call builds a settings page under the given language and reads its title, the page
    // being destroyed when the lambda returns. A missing title yields an empty string, which then
    // fails both comparisons.
    auto titleIn = [&](UiLanguage language) {
        EXPECT_TRUE(installUiLanguage(language));
        SettingsPage page(world.app(), world.auth(), world.account(), world.services().get<PreferencesController>(),
                          world.services().get<UpdateService>());
        const QLabel *title = page.findChild<QLabel *>(QStringLiteral("pageTitle"));
        return title ? title->text() : QString();
    };
    const QString chinese = titleIn(UiLanguage::chinese);
    const QString english = titleIn(UiLanguage::english);
    // The language is restored before the checks, so it is restored whether or not they pass.
    installUiLanguage(UiLanguage::chinese);
    EXPECT_EQ(chinese, QStringLiteral("设置"));
    EXPECT_EQ(english, QStringLiteral("Settings"));
}

} // namespace
