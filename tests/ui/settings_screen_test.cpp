// The settings screen driven as a user drives it, over the real window and
// services: the subscription URL with its roll-back, the custom PAC domains,
// start at login in the autostart folder, and the account entry against the
// local account backend.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "controllers/controller_test_access.h"
#include "controllers/preferences_controller.h"
#include "controllers/routing_controller.h"
#include "i18n/ui_language.h"
#include "pages/account_page.h"
#include "pages/login_page.h"
#include "pages/page.h"
#include "pages/settings_page.h"
#include "pages/settings_tiles.h"
#include "pages/time_format.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/section.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "pages/widgets/toggle_switch.h"
#include "platform/portable/xdg_autostart.h"
#include "services/auto_start_service.h"
#include "services/settings_service.h"
#include "services/update_service.h"
#include "common/service_container.h"
#include "common/version_number.h"

#include "support/await.h"
#include "support/dev_backend.h"
#include "support/release_signing.h"
#include "support/wait.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::await;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// This is the same build-defined folder the screenshot tests write into.
const QString screenshotFolder = QStringLiteral(TARVO_SCREENSHOT_DIR);
// These expected texts are compared word for word with what the screen shows.
const QString refused = QStringLiteral("请输入 http:// 或 https:// 开头的订阅链接");
const QString saved = QStringLiteral("订阅已保存并解析到节点列表");
const QString defaultExplanation
    = QStringLiteral("当前使用内置默认订阅。也可以填入自己的v2ray订阅链接，保存后会立即解析到节点列表。");
const QString customExplanation = QStringLiteral("当前使用自定义订阅，保存后会立即刷新节点列表。");

QByteArray customLinks()
{
    // Two trojan links on local ports 5001 and 5002. Each is named by a percent-encoded fragment
    // and ends with a newline.
    return "trojan://secret@127.0.0.1:5001?security=tls#" + QUrl::toPercentEncoding(QStringLiteral("自建 东京")) + "\n"
         + "trojan://secret@127.0.0.1:5002?security=tls#" + QUrl::toPercentEncoding(QStringLiteral("自建 首尔")) + "\n";
}

// Serves two nodes at `path` of the fake backend; gives its URL.
QString serveCustom(const QString &path)
{
    // Every request to `path` gets the same two links back as plain text. url() gives the full
    // address that path is served at.
    FakeBackend::instance().route(path, [](const auto &) { return FakeBackend::text(customLinks()); });
    return FakeBackend::instance().url(path);
}

// Types as the keyboard does, one character at a time (any script).
void type(QWidget *field, const QString &text)
{
    // A newline becomes a Return press, so a multi-line field starts a new line. Every other
    // character is sent as a key event that carries only its text, so characters outside Latin
    // script reach the field too.
    for (const QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Selecting everything and pressing Delete empties the field the way a user would, so the field's
// own edit handling runs. An empty `text` then leaves the field empty.
void retype(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    type(field, text);
}

// A subscription server that holds its answer until told to give it, so the
// screen can be seen while it waits.
class HeldSubscription {
public:
    HeldSubscription()
    {
        // Port 0 lets the system choose a free local port, which url() reads back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // Each incoming connection is kept open and unanswered until answer(). Qt makes these
            // sockets children of the server, so they go away with it.
            while (QTcpSocket *socket = server_.nextPendingConnection())
                sockets_.append(socket);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/held.txt").arg(server_.serverPort()); }
    bool hasRequest() const { return !sockets_.isEmpty(); }
    // Writes one complete HTTP/1.1 response to each socket that is waiting, then closes it.
    // Content-Length comes from body.size(), so the client knows where the body ends. A connection
    // that arrives after this call gets no answer.
    void answer(const QByteArray &body)
    {
        for (QTcpSocket *socket : sockets_) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        }
    }

private:
    QTcpServer server_;
    QList<QTcpSocket *> sockets_;
};

class SettingsScreenTest : public ::testing::Test {
protected:
    // Tests call start themselves, some with options, so no World exists before it. The toast
    // listener is connected after start-up, and clearToasts then empties `shown`, so it records
    // only what the test itself causes.
    void start(WorldOptions options = {})
    {
        world = std::make_unique<World>(std::move(options));
        world->start();
        toaster = &Toaster::of(world->window());
        QObject::connect(toaster, &Toaster::shown, toaster,
                         [this](const QString &text, ToastKind kind) { shown.append({text, kind}); });
        clearToasts();
    }
    // Takes every toast down, the waiting ones too, and forgets them.
    void clearToasts()
    {
        // This loops because hiding the toast on display can bring up the next one that was
        // waiting.
        while (toaster->isShowing())
            toaster->hide();
        shown.clear();
    }

    SettingsPage *openSettings()
    {
        click(world->window()->findChild<QWidget *>(QStringLiteral("settingsButton")));
        // Opens the page the way a user does, through the settings button. `page` becomes null
        // when the navigator's top is not a SettingsPage.
        return page = qobject_cast<SettingsPage *>(world->shell()->navigator()->top());
    }
    SettingsPage *openSettings(std::shared_ptr<AutoStartService> autoStart)
    {
        // The page takes the controller by reference, so the controller is kept in `preferences`
        // for at least as long as the fixture.
        preferences.push_back(std::make_unique<PreferencesController>(world->settings(), std::move(autoStart)));
        page = new SettingsPage(world->app(), world->auth(), world->account(), *preferences.back(),
                                world->services().get<UpdateService>());
        // A hand-built page is pushed straight onto the navigator. This lets a test put start at
        // login in a folder of its own choosing.
        world->shell()->navigator()->push(page);
        return page;
    }

    template <typename T>
    T *find(const char *name) const
    {
        // This needs `page` set: every accessor below searches under the current page only.
        return page->findChild<T *>(QString::fromLatin1(name));
    }
    QLineEdit *urlField() const { return find<QLineEdit>("subscriptionUrlInput"); }
    ActionButton *saveUrl() const { return find<ActionButton>("saveSubscriptionButton"); }
    ActionButton *restoreDefault() const { return find<ActionButton>("restoreDefaultButton"); }
    QString explanation() const
    {
        // The label is searched for only inside the subscription tile, by the name
        // tileExplanation.
        return find<QWidget>("subscriptionUrlTile")->findChild<QLabel *>(QStringLiteral("tileExplanation"))->text();
    }
    QPlainTextEdit *domainsField() const { return find<QPlainTextEdit>("customDomainsInput"); }
    ActionButton *saveDomains() const { return find<ActionButton>("saveDomainsButton"); }
    ToggleSwitch *autoStartSwitch() const { return find<ToggleSwitch>("autoStartSwitch"); }
    QString autoStartState() const { return find<QLabel>("autoStartState")->text(); }
    AccountTile *accountTile() const { return find<AccountTile>("accountTile"); }

    bool toastShown(const QString &text, ToastKind kind) const
    {
        // The whole record since the last clearToasts is checked, not just the toast on display. A
        // toast that was already replaced or hidden still counts.
        return std::any_of(shown.cbegin(), shown.cend(),
                           [&](const auto &toast) { return toast.first == text && toast.second == kind; });
    }
    bool waitForToast(const QString &text, ToastKind kind)
    {
        return waitUntil([&] { return toastShown(text, kind); });
    }
    // Saves the field as it is and waits until the tile is idle again.
    void saveUrlAndWait()
    {
        click(saveUrl());
        // The wait allows 30 s because a save goes through a parse over the network to the fake
        // backend.
        EXPECT_TRUE(waitUntil([&] { return !saveUrl()->isBusy(); }, 30s));
    }
    // nullopt means the built-in subscription is in force.
    std::optional<QString> storedCustomUrl() const { return world->settings().customSubscriptionUrl(); }

    // The window as it is, or grown to show the whole screen at once.
    void screenshot(const QString &name, bool wholeScreen = false)
    {
        QDir().mkpath(screenshotFolder);
        QWidget *window = world->window();
        const QSize size = window->size();
        if (wholeScreen) {
            QScrollBar *scrollBar = page->findChild<QScrollArea *>(QStringLiteral("columnScroll"))->verticalScrollBar();
            // The window grows by the scroll bar's remaining range until nothing is left to
            // scroll. Growing can change the layout again, so this repeats, but at most five
            // rounds.
            for (int round = 0; round < 5 && scrollBar->maximum() > 0; ++round) {
                window->resize(size.width(), window->height() + scrollBar->maximum());
                settle();
            }
        }
        // The start-at-login knob must be at its end first: 1 when the switch is on, 0 when it is
        // off. This keeps a half-moved knob out of the picture.
        ASSERT_TRUE(waitUntil([&] { return autoStartSwitch()->knobPosition() == (autoStartSwitch()->isOn() ? 1 : 0); }));
        settle();
        ASSERT_TRUE(window->grab().toImage().save(screenshotFolder + u'/' + name + QStringLiteral(".png")));
        // The window gets back its size from before the call, so later steps see the usual layout.
        window->resize(size);
    }

    // Start at login kept elsewhere than this platform's own; they outlive the window.
    std::vector<std::unique_ptr<PreferencesController>> preferences;
    std::unique_ptr<World> world;
    Toaster *toaster = nullptr;
    // Each toast's text and kind, in the order they were shown since the last clearToasts.
    QList<QPair<QString, ToastKind>> shown;
    // A QPointer, so it turns null once the page is destroyed. Tests wait on that after closing a
    // page.
    QPointer<SettingsPage> page;
};

TEST_F(SettingsScreenTest, SavingALinkTrimsItAndAnEmptyOrBuiltInLinkReturnsToTheDefault)
{
    start();
    const QString custom = serveCustom(QStringLiteral("/custom/sub.txt"));
    ASSERT_TRUE(openSettings());
    EXPECT_EQ(urlField()->text(), QString());
    EXPECT_EQ(explanation(), defaultExplanation);

    // In each case the text is typed over the field and saved. Then the test checks what is
    // stored, what the field shows and the tile's explanation.
    const struct {
        const char *what;
        QString typed;
        std::optional<QString> stored; // the custom URL in force afterwards
        QString field;
        QString explanation;
    } cases[] = {
        {"a link between blanks", QStringLiteral("  ") + custom + QStringLiteral(" \t"), custom, custom,
         customExplanation},
        {"the built-in link itself", QStringLiteral(" ") + defaultSubscriptionUrl() + QStringLiteral(" "), std::nullopt,
         QString(), defaultExplanation},
        {"the link again", custom, custom, custom, customExplanation},
        {"an empty field", QString(), std::nullopt, QString(), defaultExplanation},
    };
    // The cases run in order on one page. The built-in link and the empty field each start from
    // the custom link saved just before them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearToasts();
        retype(urlField(), c.typed);
        saveUrlAndWait();
        EXPECT_TRUE(waitForToast(saved, ToastKind::success));
        // In the first case the blanks and the tab around the link are dropped, so the stored URL
        // equals `custom` exactly.
        EXPECT_EQ(storedCustomUrl(), c.stored);
        EXPECT_EQ(urlField()->text(), c.field);
        EXPECT_EQ(explanation(), c.explanation);
        // Nodes from a custom subscription exist exactly when a custom URL is in force. This shows
        // the node list was refreshed with each save.
        const bool hasCustomNodes = std::any_of(world->app().state().nodes.cbegin(), world->app().state().nodes.cend(),
                                                [](const ProxyNode &node) { return node.isCustomSubscription; });
        EXPECT_EQ(hasCustomNodes, c.stored.has_value()) << "the list was refreshed with the link in force";
        // After every save the tile is idle again: the field and the restore button are enabled,
        // and the save button shows its normal label.
        EXPECT_TRUE(urlField()->isEnabled());
        EXPECT_TRUE(restoreDefault()->isEnabled());
        EXPECT_EQ(saveUrl()->text(), QStringLiteral("保存并解析"));
    }

    // "恢复默认" empties the field and saves that.
    retype(urlField(), custom);
    // A custom link is saved first, so the restore button has something to undo.
    saveUrlAndWait();
    ASSERT_EQ(storedCustomUrl(), custom);
    clearToasts();
    click(restoreDefault());
    EXPECT_TRUE(waitForToast(saved, ToastKind::success));
    EXPECT_EQ(storedCustomUrl(), std::nullopt);
    // isDefaultSubscription must agree with the stored custom URL being empty.
    EXPECT_TRUE(world->settings().isDefaultSubscription());
    EXPECT_EQ(urlField()->text(), QString());
    EXPECT_EQ(explanation(), defaultExplanation);
}

TEST_F(SettingsScreenTest, TheOwnToastWaitsBehindTheOneOnDisplay)
{
    start();
    const QString custom = serveCustom(QStringLiteral("/custom/sub.txt"));
    ASSERT_TRUE(openSettings());
    retype(urlField(), custom);
    saveUrlAndWait();

    // The refresh's own notice is still up; the screen's toast has not
    // replaced it but follows it.
    const QString refreshed = QStringLiteral("订阅已更新，共 5 个节点");
    // The refresh that the save starts raises its own notice first. Right after the save, that
    // notice is still the one on display.
    EXPECT_TRUE(toaster->isShowing());
    EXPECT_EQ(toaster->text(), refreshed);
    EXPECT_FALSE(toastShown(saved, ToastKind::success));
    // The saved toast comes only after the refresh notice leaves. Exactly two toasts are recorded,
    // with the refresh notice first.
    EXPECT_TRUE(waitUntil([&] { return toaster->text() == saved; }));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].first, refreshed);
}

TEST_F(SettingsScreenTest, LinksThatAreNotHttpAreRefusedAndNothingIsSaved)
{
    QString previous;
    // prepare runs inside start, before the page exists, so `previous` is filled by the time it is
    // compared.
    start({.prepare = [&](SettingsService &settings) {
        previous = serveCustom(QStringLiteral("/custom/sub.txt"));
        await(settings.setSubscriptionUrl(previous));
    }});
    ASSERT_TRUE(openSettings());
    ASSERT_EQ(urlField()->text(), previous);
    // The request count before the refused saves is kept, to show afterwards that none of them
    // reached the server.
    const qsizetype requests = FakeBackend::instance().requests(QStringLiteral("/custom/sub.txt")).size();

    // Each of these is refused: an upper-case scheme, a scheme other than http, an ASCII space, an
    // ideographic space (U+3000), no scheme at all, and a scheme with no host.
    const QString typed[] = {
        QStringLiteral("HTTPS://example.com/sub.txt"),
        QStringLiteral("ftp://example.com/sub.txt"),
        QStringLiteral("https://example.com/my sub.txt"),
        QStringLiteral("https://example.com/my\u3000sub.txt"),
        QStringLiteral("example.com/sub.txt"),
        QStringLiteral("https://"),
    };
    for (const QString &text : typed) {
        SCOPED_TRACE(text.toStdString());
        clearToasts();
        retype(urlField(), text);
        click(saveUrl());
        // The refusal is checked right after the click, without waiting, so it happens
        // synchronously, and the save button never goes busy.
        EXPECT_TRUE(toastShown(refused, ToastKind::error));
        EXPECT_FALSE(saveUrl()->isBusy());
        EXPECT_EQ(urlField()->text(), text) << "the field keeps what was typed";
        // Neither the settings nor the app state changes: the link stored before stays in force.
        EXPECT_EQ(storedCustomUrl(), previous);
        EXPECT_EQ(world->app().state().subscriptionUrl, previous);
    }
    // settle() lets any request the clicks might have queued go out before the count is compared.
    settle();
    EXPECT_EQ(FakeBackend::instance().requests(QStringLiteral("/custom/sub.txt")).size(), requests);
}

TEST_F(SettingsScreenTest, AutomaticChoiceIsStoredAtOnceAndTheProbeUrlTakesOnlyWebAddresses)
{
    start();
    ASSERT_TRUE(openSettings());
    auto *autoSelect = find<ToggleSwitch>("autoSelectSwitch");
    auto *probeUrl = find<QLineEdit>("probeUrlInput");
    auto *saveProbeUrl = find<ActionButton>("saveProbeUrlButton");
    ASSERT_TRUE(autoSelect && probeUrl && saveProbeUrl);
    EXPECT_FALSE(autoSelect->isOn());
    // The probe field starts with the default address. The same address comes back when the field
    // is emptied further down.
    EXPECT_EQ(probeUrl->text(), QStringLiteral("https://www.gstatic.com/generate_204"));

    click(autoSelect);
    // The switch is stored with no save step, and the wait polls the settings until it is.
    ASSERT_TRUE(waitUntil([&] { return world->settings().autoSelectNode(); }));
    EXPECT_TRUE(autoSelect->isOn());

    const QString refusedUrl = QStringLiteral("保存失败: 测速地址须为 http:// 或 https:// 开头的网址");
    for (const QString &typed : {QStringLiteral("ftp://example.com/204"), QStringLiteral("example.com/204"),
                                 QStringLiteral("https://")}) {
        SCOPED_TRACE(typed.toStdString());
        clearToasts();
        retype(probeUrl, typed);
        click(saveProbeUrl);
        // Saving these three fails with an error toast, and the stored probe address keeps its
        // default.
        EXPECT_TRUE(waitForToast(refusedUrl, ToastKind::error));
        EXPECT_EQ(probeUrl->text(), typed) << "the field keeps what was typed";
        EXPECT_EQ(world->settings().probeUrl(), QStringLiteral("https://www.gstatic.com/generate_204"));
    }

    clearToasts();
    // Blanks on both sides are trimmed before storing, and the field is rewritten with the trimmed
    // address.
    retype(probeUrl, QStringLiteral("  http://127.0.0.1:9/probe  "));
    click(saveProbeUrl);
    EXPECT_TRUE(waitForToast(QStringLiteral("测速地址已保存"), ToastKind::success));
    EXPECT_EQ(world->settings().probeUrl(), QStringLiteral("http://127.0.0.1:9/probe"));
    EXPECT_EQ(probeUrl->text(), QStringLiteral("http://127.0.0.1:9/probe"));

    // An empty field goes back to the default.
    retype(probeUrl, QString());
    // An emptied field saves the default back into both the settings and the field. The field is
    // waited on because it is updated after the store.
    click(saveProbeUrl);
    ASSERT_TRUE(waitUntil([&] { return probeUrl->text() == QStringLiteral("https://www.gstatic.com/generate_204"); }));
    EXPECT_EQ(world->settings().probeUrl(), QStringLiteral("https://www.gstatic.com/generate_204"));
}

TEST_F(SettingsScreenTest, ALinkThatFailsToParseIsRolledBackToTheLinkBefore)
{
    const QString working = FakeBackend::instance().url(QStringLiteral("/custom/working.txt"));
    const struct {
        const char *what;
        QString previous; // empty: the built-in subscription
        QString failingPath;
        FakeBackend::Route route;
    } cases[] = {
        {"a server error, after a link of the user's", working, QStringLiteral("/custom/down.txt"),
         [](const auto &) { return FakeBackend::json(500, R"({"message":"down"})"); }},
        {"no links in the answer, after the built-in subscription", QString(), QStringLiteral("/custom/empty.txt"),
         [](const auto &) { return FakeBackend::text("just some text\n"); }},
    };
    // Each case builds its own World through start and drops it with world.reset() at the end, so
    // the next case starts fresh. The prepare lambda captures `c` by reference, which works
    // because it runs inside start.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start({.prepare = [&](SettingsService &settings) {
            serveCustom(QStringLiteral("/custom/working.txt"));
            FakeBackend::instance().route(c.failingPath, c.route);
            // An empty `previous` stores the built-in subscription. The working path is served so
            // that a previous custom link can refresh.
            await(settings.setSubscriptionUrl(c.previous));
        }});
        ASSERT_TRUE(openSettings());
        retype(urlField(), FakeBackend::instance().url(c.failingPath));
        saveUrlAndWait();

        // The failed refresh leaves its error in the app state. Its source text must start with
        // the custom-subscription prefix.
        const std::optional<Message> refreshMessage = world->app().state().lastError;
        ASSERT_TRUE(refreshMessage.has_value());
        const QString refreshError = refreshMessage->sourceText();
        EXPECT_THAT(refreshError.toStdString(), ::testing::StartsWith("自定义订阅更新失败: "));
        // Neither the controller's message nor the toast holds the programmer's "Exception: ".
        EXPECT_FALSE(refreshError.contains(QStringLiteral("Exception: "))) << refreshError.toStdString();
        const QString shownError = refreshError;
        // The toast must join the rollback notice with exactly that error text.
        EXPECT_TRUE(waitForToast(QStringLiteral("订阅解析失败，已恢复原订阅：") + shownError, ToastKind::error));
        // After the rollback, the field, the settings, the app state and the explanation all show
        // the link that was in force before.
        EXPECT_EQ(urlField()->text(), c.previous);
        EXPECT_EQ(world->settings().isDefaultSubscription(), c.previous.isEmpty());
        EXPECT_EQ(storedCustomUrl().value_or(QString()), c.previous);
        EXPECT_EQ(world->app().state().isDefaultSubscription, c.previous.isEmpty());
        EXPECT_EQ(explanation(), c.previous.isEmpty() ? defaultExplanation : customExplanation);
        EXPECT_FALSE(saveUrl()->isBusy());
        EXPECT_TRUE(urlField()->isEnabled());
        // Dropping the World here means the next case's start builds a new one.
        world.reset();
    }
}

TEST_F(SettingsScreenTest, WhileALinkIsParsedTheTileWaitsAndSaysSo)
{
    start();
    ASSERT_TRUE(openSettings());
    // The server is created after the page is open. Its socket keeps the subscription request
    // pending until answer().
    HeldSubscription held;
    retype(urlField(), held.url());
    click(saveUrl());
    // Waiting for the request makes sure the parse has started before the busy look is checked.
    ASSERT_TRUE(waitUntil([&] { return held.hasRequest(); }, 20s));

    // While the parse is pending, the save button is busy and disabled with the parsing label, and
    // the restore button and the field are disabled too.
    EXPECT_TRUE(saveUrl()->isBusy());
    EXPECT_FALSE(saveUrl()->isEnabled());
    EXPECT_EQ(saveUrl()->text(), QStringLiteral("解析中..."));
    EXPECT_FALSE(restoreDefault()->isEnabled());
    EXPECT_FALSE(urlField()->isEnabled());
    clearToasts();
    // The toasts are cleared before the picture, so only the busy tile shows.
    screenshot(QStringLiteral("settings_busy"));

    // Once answered, the two links parse and the held URL becomes the stored custom link.
    held.answer(customLinks());
    EXPECT_TRUE(waitForToast(saved, ToastKind::success));
    EXPECT_EQ(storedCustomUrl(), held.url());
    EXPECT_TRUE(saveUrl()->isEnabled());
    EXPECT_TRUE(urlField()->isEnabled());
}

TEST_F(SettingsScreenTest, TheSubscriptionTileShowsWhenTheLastRefreshWorked)
{
    FakeBackend &backend = FakeBackend::instance();
    const auto down = [](const auto &) { return FakeBackend::json(500, R"({"message":"down"})"); };
    // The world resets the backend: the failure is set up after that.
    start(WorldOptions{.prepare = [&](SettingsService &) { backend.route(FakeBackend::freePath, down); }});
    // The free subscription route fails from the start, so the start-up refresh stores no time.
    ASSERT_TRUE(openSettings());
    QLabel *lastRefresh = find<QLabel>("lastRefreshText");
    ASSERT_NE(lastRefresh, nullptr);
    EXPECT_EQ(lastRefresh->text(), QStringLiteral("上次更新: 暂无")) << "the refresh at start failed";
    EXPECT_FALSE(world->settings().lastSubscriptionRefresh());

    // After reset, the free path no longer answers with the failure set up above.
    backend.reset();
    const QDateTime before = QDateTime::currentDateTime();
    await(world->app().refreshSubscription(), 20s);
    const std::optional<QDateTime> stored = world->settings().lastSubscriptionRefresh();
    ASSERT_TRUE(stored);
    // The stored time may lie up to one millisecond before `before` and no later than now.
    EXPECT_GE(*stored, before.addMSecs(-1));
    EXPECT_LE(*stored, QDateTime::currentDateTime());
    // The label must match formatDateTime applied to the stored date and time.
    EXPECT_EQ(lastRefresh->text(), QStringLiteral("上次更新: ") + formatDateTime(stored->date(), stored->time()));
    screenshot(QStringLiteral("settings_last_refresh"));

    // With the failure routed again, another refresh must leave both the stored time and the label
    // as they were.
    backend.route(FakeBackend::freePath, down);
    await(world->app().refreshSubscription(), 20s);
    EXPECT_EQ(world->settings().lastSubscriptionRefresh(), stored) << "a failed refresh does not count";
    EXPECT_EQ(lastRefresh->text(), QStringLiteral("上次更新: ") + formatDateTime(stored->date(), stored->time()));
}

// Shortens the time between refreshes that run by themselves while it lives.
class ShortRefreshInterval {
public:
    // std::exchange puts the new interval in and keeps the old one, and the destructor puts the
    // old one back. The change lasts only for this object's scope.
    explicit ShortRefreshInterval(std::chrono::milliseconds interval)
        : saved_(std::exchange(ControllerTestAccess::automaticRefreshInterval(), interval)) {}
    ~ShortRefreshInterval() { ControllerTestAccess::automaticRefreshInterval() = saved_; }

private:
    std::chrono::milliseconds saved_;
};

TEST_F(SettingsScreenTest, SubscriptionsRefreshByThemselvesAndAFailureThereIsOnlyLogged)
{
    const ShortRefreshInterval interval(300ms);
    FakeBackend &backend = FakeBackend::instance();
    start();
    const QList<ProxyNode> nodes = world->app().state().nodes;
    // Three nodes come from the start-up refresh, and they are the cached list checked later.
    ASSERT_EQ(nodes.size(), 3);
    // fetches counts the requests to the free path. refreshedAfter waits until there is at least
    // one more than `count` and no fetch is running, so a refresh has finished, not just started.
    const auto fetches = [&] { return backend.requests(FakeBackend::freePath).size(); };
    const auto refreshedAfter = [&](qsizetype count) {
        return waitUntil([&] { return fetches() > count && !world->app().state().fetchingSubscription; }, 20s);
    };

    const std::optional<QDateTime> first = world->settings().lastSubscriptionRefresh();
    ASSERT_TRUE(first);
    // Nothing starts a refresh here, so a new fetch can only come from the short automatic
    // interval.
    ASSERT_TRUE(refreshedAfter(fetches())) << "a refresh that nobody started";
    // A successful automatic refresh moves the stored time past `first`.
    ASSERT_TRUE(waitUntil([&] { return world->settings().lastSubscriptionRefresh() > first; }, 20s));
    EXPECT_EQ(world->app().state().nodes.size(), 3);

    backend.route(FakeBackend::freePath, [](const auto &) { return FakeBackend::json(500, R"({"message":"down"})"); });
    // settle and clearToasts drop whatever the last good refresh left, so `shown` holds only what
    // the failing refreshes cause.
    settle();
    clearToasts();
    const std::optional<QDateTime> lastGood = world->settings().lastSubscriptionRefresh();
    ASSERT_TRUE(refreshedAfter(fetches()));
    ASSERT_TRUE(refreshedAfter(fetches())) << "and again, after the failure";
    // After two failed automatic refreshes there is no toast and no lastError, and the cached
    // nodes and the last good time are unchanged.
    EXPECT_TRUE(shown.isEmpty()) << shown.value(0).first.toStdString();
    EXPECT_FALSE(world->app().state().lastError);
    EXPECT_EQ(world->app().state().nodes.size(), 3) << "the cached nodes stay";
    EXPECT_EQ(world->app().state().nodes.first().name, nodes.first().name);
    EXPECT_EQ(world->settings().lastSubscriptionRefresh(), lastGood);

    // One the user starts still says how it went.
    await(world->app().refreshSubscription(), 20s);
    // A refresh started through refreshSubscription must still end in an error toast.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(shown.cbegin(), shown.cend(), [](const auto &t) { return t.second == ToastKind::error; });
    }));
}

TEST_F(SettingsScreenTest, DomainsAreSplitAtCommasSemicolonsAndBlanksAndOnlyTheKeptOnesCount)
{
    start({.prepare = [](SettingsService &settings) {
        // The stored entry is written before the page opens, so the field starts with it.
        await(settings.setCustomProxyDomains({QStringLiteral("old.example")}));
    }});
    ASSERT_TRUE(openSettings());
    EXPECT_EQ(domainsField()->toPlainText(), QStringLiteral("old.example"));

    const struct {
        const char *what;
        QString typed;
        QStringList stored;
    } cases[] = {
        {"comma and blank, semicolon, blank lines", QStringLiteral("google.com, github.com;openai.com\n\n\n"),
         {QStringLiteral("google.com"), QStringLiteral("github.com"), QStringLiteral("openai.com")}},
        {"entries the store drops",
         QStringLiteral("HTTPS://Example.COM:8443/path?q=1\nlocalhost\nbad_name.com\nexample.com\n*.wild.com\n# note"),
         {QStringLiteral("example.com")}},
        {"nothing left", QStringLiteral("intranet\n\n"), {}},
    };
    // Each case empties the field with select-all and Delete, then types with newlines sent as
    // Return presses. The save toast's number must equal the count of entries kept.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearToasts();
        domainsField()->selectAll();
        QTest::keyClick(domainsField(), Qt::Key_Delete);
        type(domainsField(), c.typed);
        click(saveDomains());
        // Only a plain name with a dot survives the second case. The scheme, port and path, the
        // bare localhost, the underscore, the wildcard and the comment line are all dropped. The
        // third case keeps nothing, and the toast says 0.
        EXPECT_TRUE(waitForToast(QStringLiteral("已保存 %1 个自定义代理域名").arg(c.stored.size()), ToastKind::success));
        EXPECT_EQ(world->settings().customProxyDomains(), c.stored);
        // The field is rewritten with the kept entries, one per line.
        EXPECT_EQ(domainsField()->toPlainText(), c.stored.join(u'\n'));
        EXPECT_TRUE(saveDomains()->isEnabled());
        EXPECT_EQ(saveDomains()->text(), QStringLiteral("保存"));
    }
}

TEST_F(SettingsScreenTest, StartAtLoginSwitchesTheAutostartEntry)
{
    start();
    // The entry is the file Tarvo.desktop in the autostart folder under GenericConfigLocation.
    const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                        + QStringLiteral("/autostart/Tarvo.desktop");
    // The entry path must lie under the XDG_CONFIG_HOME set for this run, so the test writes under
    // the run's own config folder.
    ASSERT_TRUE(entry.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")))) << "runs in its own folders";
    ASSERT_TRUE(openSettings());
    EXPECT_FALSE(autoStartSwitch()->isOn());
    EXPECT_EQ(autoStartState(), QStringLiteral("已禁用"));

    // The switch, its label and the entry file all change by the time click returns, so no wait is
    // needed.
    click(autoStartSwitch());
    EXPECT_TRUE(autoStartSwitch()->isOn());
    EXPECT_EQ(autoStartState(), QStringLiteral("已启用"));
    EXPECT_TRUE(QFile::exists(entry));

    // Opened again, the screen reads it back.
    page->finish(false);
    ASSERT_TRUE(waitUntil([&] { return !page; }));
    ASSERT_TRUE(openSettings());
    EXPECT_TRUE(autoStartSwitch()->isOn());

    click(autoStartSwitch());
    EXPECT_FALSE(autoStartSwitch()->isOn());
    EXPECT_EQ(autoStartState(), QStringLiteral("已禁用"));
    EXPECT_FALSE(QFile::exists(entry));
    // Neither switching raised a toast.
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(SettingsScreenTest, AStartAtLoginThatCannotBeChangedLeavesTheSwitchWhereItWas)
{
    start();
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("config")));
    // A plain file named config sits where the parent folder of config/autostart would have to be
    // created, so enabling must fail.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would go
    blocker.close();
    // A fixed executable path is handed to the service in place of the running program's own.
    const auto atExecutable = [] { return QStringLiteral("/opt/Tarvo/Tarvo"); };
    openSettings(std::make_shared<AutoStartService>(
        std::make_unique<XdgAutoStart>(dir.filePath(QStringLiteral("config/autostart"))), atExecutable));
    click(autoStartSwitch());
    // The failure reaches the user as an error toast that is already recorded when click returns.
    EXPECT_TRUE(toastShown(QStringLiteral("设置失败: Access is denied. (error 5)"), ToastKind::error));
    // A failed change leaves the switch and its label on disabled.
    EXPECT_FALSE(autoStartSwitch()->isOn());
    EXPECT_EQ(autoStartState(), QStringLiteral("已禁用"));
    page->finish(false);

    // The entry was removed by hand after the screen had read it.
    const QString folder = dir.filePath(QStringLiteral("autostart"));
    auto autoStart = std::make_shared<AutoStartService>(std::make_unique<XdgAutoStart>(folder), atExecutable);
    // enable() writes the entry before the page opens, so the page reads the switch as on.
    await(autoStart->enable());
    openSettings(autoStart);
    ASSERT_TRUE(autoStartSwitch()->isOn());
    // The entry is removed after the page has read it. Turning the switch off then fails, and the
    // switch stays on.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Tarvo.desktop")));
    clearToasts();
    click(autoStartSwitch());
    EXPECT_TRUE(toastShown(QStringLiteral("设置失败: The system cannot find the file specified. (error 2)"),
                           ToastKind::error));
    EXPECT_TRUE(autoStartSwitch()->isOn());
    EXPECT_EQ(autoStartState(), QStringLiteral("已启用"));
}

TEST_F(SettingsScreenTest, TheLanguageChoiceIsStoredAndTakesEffectAtTheNextStart)
{
    start();
    openSettings();
    // Finds the language section by its title among every Section on the page, or gives null if no
    // title matches.
    const auto *section = [&]() -> const Section * {
        for (const Section *candidate : page->findChildren<Section *>()) {
            if (candidate->title() == QStringLiteral("语言 / Language"))
                return candidate;
        }
        return nullptr;
    }();
    ASSERT_NE(section, nullptr);
    auto *choice = section->findChild<QComboBox *>(QStringLiteral("languageChoice"));
    ASSERT_NE(choice, nullptr);
    QStringList options;
    for (int i = 0; i < choice->count(); ++i)
        options.append(choice->itemText(i));
    // There are three options in this order: follow the system, Simplified Chinese, English.
    EXPECT_EQ(options, (QStringList{QStringLiteral("跟随系统"), QStringLiteral("简体中文"), QStringLiteral("English")}));
    EXPECT_EQ(choice->currentText(), QStringLiteral("跟随系统"));
    auto *note = section->findChild<QLabel *>(QStringLiteral("languageRestartNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("重新启动 Tarvo 后使用所选语言。"));
    // The screens run in Chinese here, whatever the machine's own language.
    EXPECT_EQ(note->isVisibleTo(page), systemUiLanguage() != UiLanguage::chinese);

    const struct {
        int key;
        UiLanguage stored;
        QString option;
        bool noteShown;
    } steps[] = {
        {Qt::Key_Down, UiLanguage::chinese, QStringLiteral("简体中文"), false},
        {Qt::Key_Down, UiLanguage::english, QStringLiteral("English"), true},
        {Qt::Key_Up, UiLanguage::chinese, QStringLiteral("简体中文"), false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.option.toStdString());
        // Each arrow key moves the combo box one option, and each step is stored before the next
        // key is sent.
        QTest::keyClick(choice, Qt::Key(step.key));
        ASSERT_TRUE(waitUntil([&] { return storedUiLanguage(world->settings()) == step.stored; }));
        EXPECT_EQ(choice->currentText(), step.option);
        // The note shows only while the choice differs from the Chinese the screens run in. The
        // title stays unchanged whatever is chosen.
        EXPECT_EQ(note->isVisibleTo(page), step.noteShown);
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("pageTitle"))->text(), QStringLiteral("设置"))
            << "the screens change language at the next start";
    }
    EXPECT_FALSE(std::any_of(shown.cbegin(), shown.cend(), [](const auto &toast) { return toast.second == ToastKind::error; }));

    // The next settings screen shows the stored choice.
    page->finish(false);
    settle();
    openSettings();
    EXPECT_EQ(find<QComboBox>("languageChoice")->currentText(), QStringLiteral("简体中文"));
}

TEST_F(SettingsScreenTest, RoutingIsChosenAtOnceAndBypassingTheMainlandNeedsTheRuleDataFiles)
{
    start();
    ASSERT_TRUE(openSettings());
    auto *choice = find<QComboBox>("routingModeChoice");
    auto *explanation = find<QLabel>("routingModeExplanation");
    auto *connectAtStart = find<ToggleSwitch>("connectAtStartSwitch");
    ASSERT_TRUE(choice && explanation && connectAtStart);
    EXPECT_EQ(choice->currentText(), QStringLiteral("全部代理"));
    EXPECT_FALSE(connectAtStart->isOn());
    // This core has no geoip.dat or geosite.dat beside it.
    const auto *model = qobject_cast<QStandardItemModel *>(choice->model());
    ASSERT_NE(model, nullptr);
    // Item 1 is the mainland bypass. It is disabled when the rule data files are missing beside
    // the core.
    EXPECT_FALSE(model->item(1)->isEnabled()) << "绕过大陆";
    EXPECT_TRUE(explanation->text().contains(QStringLiteral("需要核心旁的 geoip.dat 和 geosite.dat")))
        << explanation->text().toStdString();

    RoutingController &routing = world->app().routing();
    // The combo box gets focus first, so the key reaches it. One Down press passes over the
    // disabled item 1 and lands on listed-only.
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return routing.mode() == RoutingMode::listedOnly; }))
        << "the disabled choice is passed over";
    EXPECT_EQ(choice->currentText(), QStringLiteral("仅名单代理"));
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("只有 PAC 名单和自定义代理域名中的网站经节点")));

    click(connectAtStart);
    // The connect-at-start switch is stored at once, with no error toast.
    ASSERT_TRUE(waitUntil([&] { return routing.connectAtStart(); }));
    EXPECT_TRUE(connectAtStart->isOn());
    EXPECT_FALSE(std::any_of(shown.cbegin(), shown.cend(), [](const auto &toast) { return toast.second == ToastKind::error; }));
}

TEST(SubscriptionUsageText, SaysAsMuchAsTheSubscriptionSays)
{
    // A fixed expiry time in seconds since the epoch goes into each %1 placeholder.
    const qint64 end = QDateTime(QDate(2027, 1, 31), QTime(12, 0)).toSecsSinceEpoch();
    const struct {
        const char *userinfo;
        QString text;
    } cases[] = {
        {"upload=1073741824; download=12133142528; total=107374182400; expire=%1",
         QStringLiteral("已用 12.3 GB / 100.0 GB · 2027-01-31 到期")},
        {"upload=0; download=1048576", QStringLiteral("已用 1.0 MB")},
        {"total=107374182400", QStringLiteral("共 100.0 GB")},
        {"expire=%1", QStringLiteral("2027-01-31 到期")},
        {"garbage", QString()},
    };
    // In the first case, used is upload plus download: 1073741824 + 12133142528 = 13206884352
    // bytes, which is 12.3 units of 2^30. The total 107374182400 bytes is 100.0 such units. In the
    // second case, 1048576 bytes is 1.0 in units of 2^20. Text that cannot be read gives an empty
    // string.
    for (const auto &c : cases) {
        // Cases without %1 keep their text as it is, since QString::arg leaves a string with no
        // placeholder unchanged.
        const QByteArray header = QString::fromLatin1(c.userinfo).arg(end).toLatin1();
        // The other two header arguments are passed empty, so only the usage header decides the
        // text.
        EXPECT_EQ(SubscriptionUrlTile::usageText(SubscriptionUsage::fromHeaders(header, {}, {})), c.text) << c.userinfo;
    }
    // What is stored reads back the same.
    const SubscriptionUsage usage = SubscriptionUsage::fromHeaders("upload=1; download=2; total=3; expire=4",
                                                                   "base64:5oiR55qE6K6i6ZiF", "12");
    // The stored text is read back with fromStoredText, and the result must equal the value it
    // came from, with all three header arguments filled.
    EXPECT_EQ(SubscriptionUsage::fromStoredText(usage.storedText()), usage);
    // A text not in the stored form gives a value with no usage.
    EXPECT_FALSE(SubscriptionUsage::fromStoredText(QStringLiteral("not\nstored\nright")).hasUsage());
}

// Updates from the settings screen, against release files served by the
// in-process backend and signed with a key made for the test. The installer
// start only records.
class UpdateScreenTest : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        WorldOptions options;
        // The UpdateService is swapped for one that treats 1.2.0 as the running version. It uses
        // the test's signing key, the recording launcher, the temporary download folder and a 3 s
        // stall timeout.
        options.replaceServices = [this](ServiceContainer &services) {
            services.registerFactory<UpdateService>([this](ServiceContainer &c) {
                UpdateSetup setup = UpdateSetup::ofThisProgram();
                setup.running = *VersionNumber::parse(QStringLiteral("1.2.0"));
                setup.publicKeyPem = signer.publicKeyPem();
                setup.launcher = launcher;
                setup.downloadFolder = downloads.path();
                setup.stallTimeout = 3s;
                return std::make_unique<UpdateService>(c.get<SettingsService>(), std::move(setup));
            });
        };
        // Not start(): every toast of the start-up is to be seen, so the
        // window is shown only once they are followed.
        world = std::make_unique<World>(std::move(options));
        // The release is published before start, so the check at start-up already finds 1.3.0.
        publish(QStringLiteral("1.3.0"), installer);
        world->start(false);
        toaster = &Toaster::of(world->window());
        // The toast listener is connected before the window is shown, so start-up toasts are
        // recorded too.
        QObject::connect(toaster, &Toaster::shown, toaster,
                         [this](const QString &text, ToastKind kind) { shown.append({text, kind}); });
        world->window()->show();
        // Tests begin only once the shell reports that start-up is done.
        ASSERT_TRUE(waitUntil([&] { return world->shell()->isStartupDone(); }));
    }

    // The manifest for `version` (signed) and an installer whose size and
    // digest it announces; `served` is what the download then gives.
    void publish(const QString &version, const QByteArray &announced, std::optional<QByteArray> served = std::nullopt)
    {
        FakeBackend &backend = FakeBackend::instance();
        // The manifest points at the setup.exe route and carries the announced installer. It is
        // signed with the test key.
        const QByteArray manifest = testing_support::manifestFor(
            version, backend.url(QStringLiteral("/downloads/tarvo/setup.exe")), announced, QStringLiteral("更快的连接"));
        const QByteArray signature = signer.sign(manifest);
        // With no `served` value, the download gives exactly the announced bytes.
        const QByteArray body = served.value_or(announced);
        backend.route(QStringLiteral("/downloads/tarvo/release.json"),
                      [manifest](const auto &) { return FakeBackend::json(200, manifest); });
        backend.route(QStringLiteral("/downloads/tarvo/release.json.sig"),
                      [signature](const auto &) { return FakeBackend::text(signature); });
        backend.route(QStringLiteral("/downloads/tarvo/setup.exe"),
                      [body](const auto &) { return FakeBackend::text(body); });
    }

    QLabel *status() const { return find<QLabel>("updateStatus"); }
    ActionButton *checkButton() const { return find<ActionButton>("checkUpdateButton"); }
    ActionButton *installButton() const { return find<ActionButton>("installUpdateButton"); }
    // Clicks "检查更新" and waits for its outcome.
    QString checkNow()
    {
        // The button stays busy while the check runs. The status text is read only after it turns
        // idle.
        click(checkButton());
        EXPECT_TRUE(waitUntil([&] { return !checkButton()->isBusy(); }, 30s));
        return status()->text();
    }
    void showTile() const
    {
        // Scrolls the column so the update tile is in view for the pictures.
        page->findChild<QScrollArea *>(QStringLiteral("columnScroll"))->ensureWidgetVisible(find<QWidget>("updateTile"));
        settle();
    }

    testing_support::ReleaseSigner signer;
    // The launcher records what it is asked to start instead of starting it.
    std::shared_ptr<testing_support::RecordingLauncher> launcher = std::make_shared<testing_support::RecordingLauncher>();
    QTemporaryDir downloads;
    const QByteArray installer = testing_support::installerBytes();
};

TEST_F(UpdateScreenTest, AVersionFoundAtStartIsShownAndInstalledFromTheSettings)
{
    // The update found at start-up is announced as an info toast.
    ASSERT_TRUE(waitForToast(QStringLiteral("发现新版本 1.3.0，可在“设置”中更新"), ToastKind::info));
    clearToasts();

    ASSERT_TRUE(openSettings());
    EXPECT_EQ(find<QLabel>("runningVersion")->text(), QStringLiteral("当前版本 1.2.0"));
    EXPECT_EQ(status()->text(), QStringLiteral("发现新版本 1.3.0"));
    EXPECT_EQ(find<QLabel>("releaseNotes")->text(), QStringLiteral("更快的连接"));
    ASSERT_TRUE(installButton()->isVisibleTo(page));
    showTile();
    screenshot(QStringLiteral("settings_update_available"));

    click(installButton());
    ASSERT_TRUE(waitUntil([&] { return !launcher->started.isEmpty(); }, 30s));
    // The recorded contents must equal the published installer bytes.
    EXPECT_EQ(launcher->contents, installer);
    // The program makes way for the installer, which starts it again.
    EXPECT_TRUE(waitUntil([&] { return world->processEnded(); }, 30s));
}

TEST_F(UpdateScreenTest, ChecksOnRequestAndNeitherTrustsNorRunsWhatDoesNotMatch)
{
    ASSERT_TRUE(openSettings());
    showTile();

    // The signature route now gives text that is no valid signature of the manifest. The check is
    // refused, and the status label's failure property is set.
    FakeBackend::instance().route(QStringLiteral("/downloads/tarvo/release.json.sig"),
                                  [](const auto &) { return FakeBackend::text("forged"); });
    EXPECT_EQ(checkNow(), QStringLiteral("检查更新失败: 更新信息的签名无效，已拒绝"));
    EXPECT_TRUE(status()->property("failure").toBool());
    EXPECT_FALSE(installButton()->isVisibleTo(page));

    // Each publish replaces the three routes. The same version counts as up to date and an older
    // one is refused, and neither shows the install button.
    publish(QStringLiteral("1.2.0"), installer);
    EXPECT_EQ(checkNow(), QStringLiteral("已是最新版本"));
    EXPECT_FALSE(installButton()->isVisibleTo(page));
    publish(QStringLiteral("1.1.0"), installer);
    EXPECT_EQ(checkNow(), QStringLiteral("服务器上的版本 1.1.0 比当前版本旧，不会安装"));
    EXPECT_FALSE(installButton()->isVisibleTo(page));

    QByteArray tampered = installer;
    // One bit is flipped at byte 4242. The size stays the same but the SHA-256 changes, while the
    // manifest still announces the original bytes.
    tampered[4242] = char(tampered[4242] ^ 0x01);
    publish(QStringLiteral("1.3.0"), installer, tampered);
    EXPECT_EQ(checkNow(), QStringLiteral("发现新版本 1.3.0"));
    click(installButton());
    ASSERT_TRUE(waitUntil([&] { return status()->property("failure").toBool(); }, 30s));
    EXPECT_EQ(status()->text(), QStringLiteral("更新失败: 安装程序的 SHA-256 校验值不符，已删除下载的文件"));
    EXPECT_TRUE(launcher->started.isEmpty());
    // The rejected download is deleted: the folder holds no files, hidden ones included.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(world->processEnded());
    // After the failure the install button is enabled again, and the progress bar is hidden.
    EXPECT_TRUE(installButton()->isEnabled()) << "the user may try again";
    EXPECT_FALSE(find<QWidget>("updateProgress")->isVisibleTo(page));
    clearToasts();
    screenshot(QStringLiteral("settings_update_failed"));
}

// A wheel turned on the way down the screen changes no setting: every combo
// box, slider and spin box leaves it (for the screen to scroll) until a
// click or the Tab key gives it the focus.
TEST_F(SettingsScreenTest, TheWheelChangesNoSettingInPassing)
{
    start();
    openSettings();
    // Reads the raw stored language value, so a change made through the wheel would show up even
    // without a toast.
    const auto storedChoice = [this] { return world->settings().text(QString::fromLatin1(uiLanguageKey)); };
    const std::optional<QString> storedBefore = storedChoice();
    QList<QWidget *> choices;
    // Collects every combo box, slider and spin box on the page. Scroll bars count as sliders, so
    // they are removed next.
    for (QWidget *widget : page->findChildren<QWidget *>()) {
        if (qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSlider *>(widget)
            || qobject_cast<QAbstractSpinBox *>(widget))
            choices.append(widget);
    }
    // The scroll bars are the screen's own way to move.
    choices.removeIf([](QWidget *widget) { return qobject_cast<QScrollBar *>(widget) != nullptr; });
    ASSERT_FALSE(choices.isEmpty()) << "the language choice at least";
    for (QWidget *choice : std::as_const(choices)) {
        SCOPED_TRACE(choice->objectName().toStdString());
        // StrongFocus takes focus by Tab or click but not by the wheel.
        EXPECT_EQ(choice->focusPolicy(), Qt::StrongFocus);
        // Gives one int for any of the three kinds: the combo index, the slider value, or the spin
        // box text read as a number.
        const auto value = [choice] {
            if (auto *box = qobject_cast<QComboBox *>(choice))
                return box->currentIndex();
            if (auto *slider = qobject_cast<QAbstractSlider *>(choice))
                return slider->value();
            return qobject_cast<QAbstractSpinBox *>(choice)->text().toInt();
        };
        const int before = value();
        // turnWheel must give false in both directions, and the value must stay where it was.
        EXPECT_FALSE(turnWheel(choice, -3)) << "left for the screen to scroll";
        EXPECT_FALSE(turnWheel(choice, 1));
        settle();
        EXPECT_EQ(value(), before);
    }
    EXPECT_EQ(storedChoice(), storedBefore) << "nothing was saved";
    EXPECT_TRUE(shown.isEmpty());
}

// The account entry against the local account backend: logged out, logged
// in without a subscription, and logged in as a subscriber.
class AccountEntryTest : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        // The shared account backend must exist, or every test in this fixture stops here.
        backend = testing_support::sharedDevBackend();
        ASSERT_TRUE(backend);
        // One device for the program, so the demo account's device limit holds.
        start({.apiOrigin = backend->httpsOrigin, .prepare = [](SettingsService &settings) {
                   // A fixed device id keeps the program to one device against the demo account's
                   // limit.
                   await(settings.setText(QStringLiteral("device.id"), QStringLiteral("win-settingsscreen01")));
               }});
    }

    QColor avatarColour() const
    {
        auto *avatar = accountTile()->findChild<QWidget *>(QStringLiteral("accountAvatar"));
        // Samples the avatar's grab at 15% of its width and half its height. For a 40-pixel square
        // that is x 6, y 20.
        return avatar->grab().toImage().pixelColor(int(avatar->width() * 0.15), avatar->height() / 2);
    }
    void expectLook(const QString &title, const QString &subtitle, bool highlighted)
    {
        EXPECT_EQ(accountTile()->title(), title);
        EXPECT_EQ(accountTile()->subtitle(), subtitle);
        EXPECT_EQ(accountTile()->isHighlighted(), highlighted);
        // A highlighted tile paints the avatar green, and any other paints it light grey.
        EXPECT_EQ(avatarColour(), highlighted ? style::green : style::lightGrey);
    }
    Page *top() const { return world->shell()->navigator()->top(); }
    void back()
    {
        // finish(false) closes the top page, and settle lets the navigator show the page beneath.
        top()->finish(false);
        settle();
    }

    testing_support::DevBackend *backend = nullptr;
};

TEST_F(AccountEntryTest, LooksLoggedOutThenLeadsToTheLoginAndFollowsTheSubscription)
{
    ASSERT_TRUE(openSettings());
    expectLook(QStringLiteral("登录 / 注册"), QStringLiteral("登录后获取付费节点"), false);
    screenshot(QStringLiteral("settings_logged_out"), true);

    click(accountTile());
    auto *login = qobject_cast<LoginPage *>(top());
    ASSERT_NE(login, nullptr);
    QLineEdit *username = login->findChild<QLineEdit *>(QStringLiteral("usernameInput"));
    // The field is cleared first, so only the typed name is in it.
    username->clear();
    QTest::keyClicks(username, QStringLiteral("demo"));
    QTest::keyClicks(login->findChild<QLineEdit *>(QStringLiteral("passwordInput")), QStringLiteral("demo1234"));
    click(login->findChild<QWidget *>(QStringLiteral("loginButton")));
    // After the login, the navigator must come back to the same settings page.
    ASSERT_TRUE(waitUntil([&] { return top() == page; }, 30s)) << "back on the settings screen after the login";
    ASSERT_TRUE(waitUntil([&] { return accountTile()->isHighlighted(); }, 30s));
    expectLook(QStringLiteral("演示用户"), QStringLiteral("订阅生效中"), true);

    click(accountTile());
    EXPECT_NE(qobject_cast<AccountPage *>(top()), nullptr);
    back();
    ASSERT_EQ(top(), page);

    // A custom link, a domain on a new line and start at login are set, so the whole-screen
    // picture shows filled-in settings.
    retype(urlField(), serveCustom(QStringLiteral("/custom/sub.txt")));
    saveUrlAndWait();
    type(domainsField(), QStringLiteral("\ngithub.com"));
    click(saveDomains());
    ASSERT_TRUE(waitUntil([&] { return !saveDomains()->isBusy(); }));
    click(autoStartSwitch());
    clearToasts();
    screenshot(QStringLiteral("settings_logged_in"), true);
}

TEST_F(AccountEntryTest, AUserWithoutASubscriptionLooksInactive)
{
    ASSERT_TRUE(openSettings());
    // A fresh name on each run: "s" plus the first ten hex digits of a new UUID.
    const QString name = QStringLiteral("s") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    await(world->auth().registerAccount(name + QStringLiteral("@example.com"), QStringLiteral("secret123"), name), 30s);
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }, 30s));
    // The newly registered user's name becomes the tile title, with the inactive look and no
    // highlight.
    expectLook(name, QStringLiteral("未订阅 / 已过期"), false);

    click(accountTile());
    EXPECT_NE(qobject_cast<AccountPage *>(top()), nullptr);
}

} // namespace
