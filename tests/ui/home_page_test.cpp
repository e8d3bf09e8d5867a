/*
 * Tests of the home screen, driven end to end: each test builds a World with its own options,
 * clicks the power button, mode switch, node list, refresh and latency buttons, then checks the
 * app state, the toasts, the stored settings and the proxy registry values. ToastLog records every
 * toast shown after it is built, so counts start from the step a test chooses. The
 * NodeListLatencies tests drive a NodeListModel directly. They feed it node lists together with
 * LatencyLog entries to check that results land on rows by node id, and to check badge texts,
 * colours, the URL mark and the failure tool tips.
 */
#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/async.h"
#include "pages/home_page.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/mode_switch.h"
#include "pages/widgets/node_list.h"
#include "pages/widgets/node_selector.h"
#include "pages/widgets/power_button.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "services/settings_service.h"
#include "platform/system_proxy.h"
#include "services/system_proxy_service.h"
#include "services/xray_service.h"
#include "common/service_container.h"

#include "support/await.h"
#include "support/wait.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::await;
using testing_support::waitUntil;
using ::testing::StartsWith;

namespace {

// What the user saw as toasts, in order.
struct ToastLog {
    // The toaster is the context object, so the connection ends with it. Only toasts shown after
    // construction are logged, which is why tests build the log after start() or after an earlier
    // step they want left out.
    explicit ToastLog(QWidget *window)
    {
        QObject::connect(&Toaster::of(window), &Toaster::shown, &Toaster::of(window),
                         [this](const QString &text, ToastKind kind) { shown.append({text, kind}); });
    }
    // Exact matches only; a toast that carries a variable detail needs countStartingWith.
    int count(const QString &text) const
    {
        return int(std::count_if(shown.begin(), shown.end(), [&](const auto &t) { return t.first == text; }));
    }
    int countStartingWith(const QString &prefix) const
    {
        return int(std::count_if(shown.begin(), shown.end(), [&](const auto &t) { return t.first.startsWith(prefix); }));
    }
    // Text and kind of each toast, in the order they were shown.
    QList<QPair<QString, ToastKind>> shown;
};

// There is no SetUp: each test creates world itself, because the World options differ from test to
// test.
class HomePageTest : public ::testing::Test {
protected:
    template <typename T>
    T *find(const QString &name) const
    {
        return world->window()->findChild<T *>(name);
    }
    // These helpers give nullptr for a missing widget. status() dereferences it without a check,
    // so it needs the status label to exist.
    PowerButton *power() const { return find<PowerButton>(QStringLiteral("powerButton")); }
    QString status() const { return find<QLabel>(QStringLiteral("statusText"))->text(); }
    NodeSelector *selector() const { return find<NodeSelector>(QStringLiteral("nodeSelector")); }
    QListView *openNodeList() { return ui_test::openNodeList(world->window()); }
    QStringList rows(QListView *list) const { return rowTexts(list); }

    std::unique_ptr<World> world;
};

TEST_F(HomePageTest, PowerButtonIgnoresTapsWhileConnectingButTheModeSwitchWorks)
{
    // The 1.5 s delay keeps the state in connecting long enough for the second tap and the mode
    // change to happen before the connect ends.
    world = std::make_unique<World>(WorldOptions{.coreReadyDelay = std::chrono::milliseconds(1500)});
    world->start();
    ASSERT_TRUE(world->app().state().selected.has_value()) << "the refresh selects the first free node";
    QList<ConnState> seen;
    // The subscription object keeps the callback alive. The callback records every new connection
    // state, so any passing disconnect would show up in seen.
    auto subscription = world->app().subscribe([&](const AppState &, const AppState &s) { seen.append(s.conn); });
    ToastLog toasts(world->window());

    click(power());
    ASSERT_EQ(world->app().state().conn, ConnState::connecting);
    EXPECT_EQ(status(), QStringLiteral("连接中…"));
    EXPECT_TRUE(power()->isSpinning());
    EXPECT_EQ(power()->targetDiscColor(), style::yellow);

    click(power()); // ignored
    auto *modes = find<ModeSwitch>(QStringLiteral("modeSwitch"));
    // A click at the centre of the global segment.
    click(modes, modes->segmentRect(ProxyMode::global).center());
    EXPECT_TRUE(waitUntil([&] { return world->app().state().mode == ProxyMode::global; }));

    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::connected; }));
    EXPECT_FALSE(seen.contains(ConnState::disconnected)) << "the second tap must not disconnect";
    EXPECT_EQ(toasts.count(QStringLiteral("已断开")), 0);
    EXPECT_EQ(status(), QStringLiteral("已连接"));
    EXPECT_FALSE(power()->isSpinning());
    EXPECT_EQ(power()->targetDiscColor(), style::green);
    EXPECT_EQ(toasts.count(QStringLiteral("已连接 · 免费 东京 01")), 1);
    // The mode chosen while connecting was applied: the system proxy points
    // at the core's HTTP inbound.
    EXPECT_EQ(world->registryValue(L"ProxyEnable"), QStringLiteral("1"));
    EXPECT_EQ(world->registryValue(L"ProxyServer"), QStringLiteral("127.0.0.1:20809"));
    // The mode is stored as well, not only set in the app state.
    EXPECT_EQ(world->settings().mode(), ProxyMode::global);
}

TEST_F(HomePageTest, TwoDisconnectsShowTheNoticeOnce)
{
    world = std::make_unique<World>();
    world->start();
    click(power());
    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::connected; }));
    // The log starts after the connect, so the connect's own toast is not counted.
    ToastLog toasts(world->window());

    click(power());
    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::disconnected; }));
    EXPECT_EQ(Toaster::of(world->window()).text(), QStringLiteral("已断开"));
    EXPECT_EQ(Toaster::of(world->window()).kind(), ToastKind::info);
    // A second disconnect while already disconnected; it must not add another notice.
    await(world->app().disconnect()); // as the tray does, while already disconnected
    settle();

    // Exactly one notice, from the click; the call on the controller added none.
    EXPECT_EQ(toasts.count(QStringLiteral("已断开")), 1);
    EXPECT_EQ(status(), QStringLiteral("未连接"));
    EXPECT_EQ(power()->targetDiscColor(), style::lightGrey);
    EXPECT_FALSE(world->services().get<XrayService>().isRunning());
    EXPECT_EQ(world->registryValue(L"ProxyEnable"), QStringLiteral("0"));
}

TEST_F(HomePageTest, WithoutASystemProxyConnectsStillWorkAndTheUserIsToldOnce)
{
    // SystemProxyService is replaced by one built with nullptr, so no system proxy is available
    // while everything else stays real.
    world = std::make_unique<World>(WorldOptions{.replaceServices = [](ServiceContainer &services) {
        services.registerFactory<SystemProxyService>(
            [](ServiceContainer &) { return std::make_unique<SystemProxyService>(nullptr); });
    }});
    world->start();
    ToastLog toasts(world->window());
    // Two full connect and disconnect rounds, so the test can tell "told once" apart from "told on
    // every connect".
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(power());
        ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::connected; }));
        EXPECT_EQ(status(), QStringLiteral("已连接"));
        // Queued behind the connect's own toast.
        EXPECT_TRUE(waitUntil([&] { return toasts.count(SystemProxyService::unavailableNotice) == 1; },
                              std::chrono::seconds(15)));
        click(power());
        ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::disconnected; }));
    }
    settle();
    // Still one notice after both rounds: the second connect did not repeat it.
    EXPECT_EQ(toasts.count(SystemProxyService::unavailableNotice), 1);
    EXPECT_EQ(toasts.count(QStringLiteral("已连接 · 免费 东京 01")), 2) << "the connects' own toasts stay";
    // No proxy value was written to the registry in either round.
    EXPECT_FALSE(world->registryValue(L"ProxyEnable")) << "nothing set anywhere";
}

TEST_F(HomePageTest, TheSameConnectFailureShowsItsToastEveryTime)
{
    // Without a core, every connect fails.
    world = std::make_unique<World>(WorldOptions{.withCore = false});
    world->start();
    ToastLog toasts(world->window());

    // The same failure twice: each attempt must add its own toast, so identical error texts are
    // not merged.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        click(power());
        ASSERT_TRUE(waitUntil([&] { return toasts.countStartingWith(QStringLiteral("连接失败: ")) == attempt; }))
            << "attempt " << attempt;
        EXPECT_EQ(world->app().state().conn, ConnState::error);
    }
    EXPECT_EQ(status(), QStringLiteral("出现错误"));
    EXPECT_EQ(power()->targetDiscColor(), style::lightGrey);
    const Toaster &toaster = Toaster::of(world->window());
    EXPECT_EQ(toaster.kind(), ToastKind::error);
    // Neither the controller's message nor the toast holds
    // the programmer's "Exception: ".
    EXPECT_THAT(world->app().state().lastError->sourceText().toStdString(), StartsWith("连接失败: 未找到核心可执行文件"));
    EXPECT_THAT(toaster.text().toStdString(), StartsWith("连接失败: 未找到核心可执行文件"));
}

TEST_F(HomePageTest, LatencyBadgesFollowTheThresholds)
{
    world = std::make_unique<World>();
    world->start();
    // latency: -1 stands for a failed test and std::nullopt for never measured, which shows no
    // badge at all.
    struct Case {
        std::optional<int> latency;
        const char *text; // nullptr: no badge
        QColor color;
    };
    // The thresholds, traced at their edges: 199 is green, 200 and 499 are yellow, 500 and up are
    // red, and -1 shows 超时 in red.
    const QList<Case> cases{
        {199, "199ms", style::green}, {200, "200ms", style::yellow}, {499, "499ms", style::yellow},
        {500, "500ms", style::red},   {-1, "超时", style::red},       {std::nullopt, nullptr, {}},
    };
    QList<ProxyNode> premium;
    // Each node gets its own port so that each one has a distinct id.
    for (qsizetype i = 0; i < cases.size(); ++i)
        premium.append(node(QStringLiteral("付费 %1").arg(i), 5000 + int(i), cases[i].latency));
    await(world->app().nodeLists().onPremiumNodesLoaded(premium));

    QListView *list = openNodeList();
    ASSERT_NE(list, nullptr);
    const auto *model = list->model();
    // Row 0 is the header, with the count of the six nodes.
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("付费线路 · 6"));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Case i sits on row i + 1 because of the header.
        const QModelIndex row = model->index(int(i) + 1, 0);
        SCOPED_TRACE(row.data().toString().toStdString());
        EXPECT_EQ(row.data(NodeListModel::TypeBadgeRole).toString(), QStringLiteral("付费"));
        if (!cases[i].text) {
            // With no result the role returns an invalid QVariant, not an empty string.
            EXPECT_FALSE(row.data(NodeListModel::LatencyTextRole).isValid());
            continue;
        }
        EXPECT_EQ(row.data(NodeListModel::LatencyTextRole).toString(), QString::fromUtf8(cases[i].text));
        EXPECT_EQ(row.data(NodeListModel::LatencyColorRole).value<QColor>(), cases[i].color);
    }
}

TEST_F(HomePageTest, OnlyCustomNodesShowOneGroupAndAChoiceSelectsTheNode)
{
    world = std::make_unique<World>();
    world->start();
    // A node without a name is listed as its protocol, host and port.
    ProxyNode unnamed = node(QString(), 8443, std::nullopt, QStringLiteral("203.0.113.9"));
    const QList<ProxyNode> custom{node(QStringLiteral("自建 香港"), 443), unnamed};
    // Custom nodes saved, the free list emptied and the premium list marked unavailable: only the
    // custom group is left.
    await(world->settings().saveCustomNodes(custom));
    await(world->settings().saveNodes({}));
    await(world->app().nodeLists().onPremiumUnavailable());

    QListView *list = openNodeList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rows(list), (QStringList{QStringLiteral("自定义订阅 · 2"), QStringLiteral("自建 香港"),
                                       QStringLiteral("trojan 203.0.113.9:8443")}));
    const auto *model = list->model();
    // Headers carry no ItemIsEnabled flag, so they cannot be chosen.
    EXPECT_EQ(model->flags(model->index(0, 0)) & Qt::ItemIsEnabled, Qt::NoItemFlags) << "headers cannot be chosen";
    // Custom nodes carry the 免费 badge too.
    EXPECT_EQ(model->index(1, 0).data(NodeListModel::TypeBadgeRole).toString(), QStringLiteral("免费"));
    EXPECT_EQ(model->index(2, 0).data(NodeListModel::TypeBadgeRole).toString(), QStringLiteral("免费"));

    click(list->viewport(), list->visualRect(model->index(0, 0)).center());
    EXPECT_TRUE(list->isVisible()) << "a header click changes nothing";

    // Row 2 is the unnamed node. Choosing it closes the list.
    click(list->viewport(), list->visualRect(model->index(2, 0)).center());
    EXPECT_FALSE(list->isVisible());
    ASSERT_TRUE(waitUntil([&] { return world->app().state().selected && world->app().state().selected->port == 8443; }));
    EXPECT_EQ(world->settings().selectedNodeId(), world->app().state().selected->id);
    EXPECT_EQ(selector()->dropDown()->currentLabel(), QStringLiteral("trojan 203.0.113.9:8443"));
    EXPECT_EQ(world->app().state().conn, ConnState::disconnected) << "choosing a node does not connect";
}

TEST_F(HomePageTest, RefreshButtonReportsSuccessOnlyWhenTheRefreshWorked)
{
    FakeBackend &backend = FakeBackend::instance();
    world = std::make_unique<World>();
    // The free path fails before start(), so the startup refresh fails too and nothing is cached:
    // the list starts empty.
    backend.route(FakeBackend::freePath, [](const auto &) { return FakeBackend::json(500, R"({"message":"down"})"); });
    world->start();
    ToastLog toasts(world->window());

    // Nothing cached and the subscription fails: an empty list.
    EXPECT_TRUE(find<QLabel>(QStringLiteral("noNodesText"))->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("noNodesText"))->text(), QStringLiteral("暂无线路，请刷新订阅"));
    // The latency button stays disabled while there are no nodes to test.
    EXPECT_FALSE(find<IconButton>(QStringLiteral("latencyTestButton"))->isEnabled());

    auto *refresh = find<IconButton>(QStringLiteral("refreshNodesButton"));
    click(refresh);
    // The button turns busy and disabled at once and stays that way until the refresh ends.
    EXPECT_TRUE(refresh->isBusy());
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }));
    // A failed refresh gives one failure toast and no success toast.
    EXPECT_EQ(toasts.countStartingWith(QStringLiteral("免费订阅更新失败: ")), 1);
    EXPECT_EQ(toasts.count(QStringLiteral("刷新成功")), 0);
    EXPECT_EQ(Toaster::of(world->window()).kind(), ToastKind::error);

    // After reset() the free path answers again, as the success of the next click shows.
    backend.reset();
    click(refresh);
    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }));
    EXPECT_EQ(toasts.count(QStringLiteral("刷新成功")), 1);
    EXPECT_EQ(Toaster::of(world->window()).kind(), ToastKind::success);
    EXPECT_FALSE(find<QLabel>(QStringLiteral("noNodesText"))->isVisible());
    EXPECT_TRUE(find<IconButton>(QStringLiteral("latencyTestButton"))->isEnabled());
    EXPECT_EQ(selector()->dropDown()->currentLabel(), QStringLiteral("免费 东京 01"));
}

TEST_F(HomePageTest, LatencyTestFillsTheBadgesAndBlocksASecondRun)
{
    // Port 0 lets the system choose a free port; this server accepts connections, so its node is
    // reachable.
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    // The probe takes a free port and closes it when it leaves the block, leaving a port that most
    // likely has nothing listening.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    world = std::make_unique<World>();
    world->start();
    await(world->app().nodeLists().onPremiumNodesLoaded(
        {node(QStringLiteral("可达"), listening.serverPort()), node(QStringLiteral("不可达"), closedPort)}));

    auto *button = find<IconButton>(QStringLiteral("latencyTestButton"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("测速所有节点"));
    click(button);
    // While the test runs the button is disabled and busy and its tool tip changes, which blocks a
    // second run.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->isBusy());
    EXPECT_EQ(button->toolTip(), QStringLiteral("正在测速…"));
    // The end is judged by the app state, not by the button.
    ASSERT_TRUE(waitUntil([&] { return !world->app().state().testingLatency; }));
    EXPECT_TRUE(button->isEnabled());

    QListView *list = openNodeList();
    ASSERT_NE(list, nullptr);
    const auto *model = list->model();
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("可达"));
    EXPECT_THAT(model->index(1, 0).data(NodeListModel::LatencyTextRole).toString().toStdString(),
                ::testing::MatchesRegex("[0-9]+ms"));
    // The node on the closed port reads 超时.
    EXPECT_EQ(model->index(2, 0).data(NodeListModel::LatencyTextRole).toString(), QStringLiteral("超时"));
}

TEST_F(HomePageTest, TheLatencyMenuOffersBothKindsAndAClickStaysTheTcpTest)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    world = std::make_unique<World>();
    world->start();
    await(world->app().nodeLists().onPremiumNodesLoaded({node(QStringLiteral("可达"), listening.serverPort())}));

    // The menu exists, found by name, before it is ever opened.
    auto *menu = find<QMenu>(QStringLiteral("latencyMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList kinds;
    for (const QAction *action : menu->actions())
        kinds.append(action->text());
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("TCP 延迟"), QStringLiteral("真实延迟")}));

    auto *button = find<IconButton>(QStringLiteral("latencyTestButton"));
    // QTest clicks sent straight to a widget produce no context menu event, so one is sent by hand
    // as the window system would.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(button, &rightClick);
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); })) << "a right click opens the menu";
    // Hidden between checks so each check sees the menu open again.
    menu->hide();
    auto *arrow = find<IconButton>(QStringLiteral("latencyKindButton"));
    ASSERT_NE(arrow, nullptr);
    click(arrow);
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); })) << "so does the arrow beside the button";
    menu->hide();

    // A plain click runs the TCP test rather than the real-latency one.
    click(button);
    ASSERT_TRUE(waitUntil([&] { return !world->app().state().testingLatency; }));
    QListView *list = openNodeList();
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(list->model()->index(1, 0).data(NodeListModel::LatencyTextRole).toString().toStdString(),
                ::testing::MatchesRegex("[0-9]+ms"));
    // A TCP result leaves the kind role invalid, so no mark is drawn.
    EXPECT_FALSE(list->model()->index(1, 0).data(NodeListModel::LatencyKindRole).isValid())
        << "a TCP result carries no mark";
}

} // namespace

namespace {

// An invalid role turns into an empty QString, which is how "no badge" is compared below.
QString latencyText(const NodeListModel &model, int row)
{
    return model.index(row, 0).data(NodeListModel::LatencyTextRole).toString();
}

// A refresh nobody clicked for (one that runs by itself).
QCoro::Task<void> refreshByItself(AppController &app)
{
    // toLogOnly announces the refresh only in the log, as a refresh nobody clicked for would.
    co_await app.refreshSources(AppController::RefreshAnnouncement::toLogOnly);
}

} // namespace

// Results arrive by node id while the list they were measured on may have
// been replaced: each lands on the row holding its id now, or nowhere.
TEST(NodeListLatencies, ResultsLandOnTheRowsOfTheirIdsWhicheverListIsShown)
{
    const ProxyNode a = node(QStringLiteral("A"), 1);
    const ProxyNode b = node(QStringLiteral("B"), 2);
    // C comes with a latency of its own, 40, held in the node itself.
    const ProxyNode c = node(QStringLiteral("C"), 3, 40);
    NodeListModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // The first list resets the model.
    model.setNodes({a, b, c});
    // One result for B and one for an id that is not in the list.
    const LatencyLog first = LatencyLog{}.appended({b.id, 120}).appended({QStringLiteral("not-listed"), 5});
    // The same list with a log: no reset, only dataChanged for the changed rows.
    model.setNodes({a, b, c}, first);
    EXPECT_EQ(model.rowCount(), 4) << "a header and three nodes";
    EXPECT_EQ(latencyText(model, 1), QString());
    EXPECT_EQ(latencyText(model, 2), QStringLiteral("120ms"));
    // With no log entry for C, its own 40 is shown.
    EXPECT_EQ(latencyText(model, 3), QStringLiteral("40ms"));
    // The repaint signal may come later, so it is awaited.
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }, std::chrono::seconds(2))) << "the row is repainted";
    EXPECT_EQ(resets.size(), 1) << "only the first list resets the model";
    // A row counts as changed when it falls between the top-left and bottom-right rows of any
    // dataChanged signal.
    const auto changed = [&](int row) {
        return std::any_of(changes.begin(), changes.end(), [row](const QList<QVariant> &signal) {
            return signal[0].toModelIndex().row() <= row && row <= signal[1].toModelIndex().row();
        });
    };
    EXPECT_TRUE(changed(2));

    // A refresh mid-test: other order, a node gone, a new one; the test goes on.
    const ProxyNode d = node(QStringLiteral("D"), 4);
    // The new log keeps B's 120 and adds A's 300 and a failure for C.
    const LatencyLog more = first.appended({a.id, 300}).appended({c.id, -1});
    // New order D, A, B. C is gone, so its failure has no row to land on.
    model.setNodes({d, a, b}, more);
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("D"));
    EXPECT_EQ(latencyText(model, 1), QString()) << "no result of D yet";
    EXPECT_EQ(latencyText(model, 2), QStringLiteral("300ms"));
    // B keeps 120 from the earlier entry, now on row 3.
    EXPECT_EQ(latencyText(model, 3), QStringLiteral("120ms"));
    EXPECT_EQ(model.rowCount(), 4) << "the result of the vanished C lands nowhere";

    // The end of the test: the results are in the list, the log is empty. A
    // next test starts a new log over the same list.
    ProxyNode aMeasured = a;
    aMeasured.latencyMs = 300;
    ProxyNode bMeasured = b;
    bMeasured.latencyMs = 120;
    // The results are stamped into the nodes and the log is emptied, as at the end of a test.
    const QList<ProxyNode> stamped{d, aMeasured, bMeasured};
    model.setNodes(stamped, {});
    // The next test's log holds only D, while A and B keep their stamped values.
    model.setNodes(stamped, LatencyLog{}.appended({d.id, 7}));
    EXPECT_EQ(latencyText(model, 1), QStringLiteral("7ms"));
    EXPECT_EQ(latencyText(model, 2), QStringLiteral("300ms"));
    EXPECT_EQ(latencyText(model, 3), QStringLiteral("120ms"));
    EXPECT_EQ(model.rowOf(b.id), 3);
    // Two resets over the whole test; the calls that changed only the log added none.
    EXPECT_EQ(resets.size(), 2) << "latencies never reset the model";
}

TEST_F(HomePageTest, RefreshSuccessIsToldOnlyOnceTheClickedRefreshHasFinished)
{
    // With a 1.5 s deadline, a request that never gets its answer gives up soon.
    world = std::make_unique<World>(WorldOptions{.backendDeadline = std::chrono::milliseconds(1500)});
    world->start();
    FakeBackend &backend = FakeBackend::instance();
    // The refresh under way when the user clicks never gets its answer.
    backend.route(FakeBackend::freePath, [](const auto &) {
        HttpTestServer::Reply reply = FakeBackend::text(FakeBackend::freeLinks());
        // stallAfter 0 stalls the reply before any byte is sent, so the background refresh hangs
        // until the deadline.
        reply.stallAfter = 0;
        return std::optional(reply);
    });
    const qsizetype before = backend.requests(FakeBackend::freePath).size();
    // The refresh starts in the background; the test waits only until its request reaches the
    // backend.
    startWithoutWaiting(refreshByItself(world->app()), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return backend.requests(FakeBackend::freePath).size() > before; }));
    // From here on the free path answers normally, so the clicked refresh can succeed.
    backend.reset();

    ToastLog toasts(world->window());
    std::optional<bool> fetchingWhenTold;
    // Records whether a subscription fetch was still running when the success toast appeared; it
    // has to be false.
    QObject::connect(&Toaster::of(world->window()), &Toaster::shown, world->window(), [&](const QString &text) {
        if (text == QStringLiteral("刷新成功"))
            fetchingWhenTold = world->app().state().fetchingSubscription;
    });
    auto *refresh = find<IconButton>(QStringLiteral("refreshNodesButton"));
    click(refresh);
    settle();
    EXPECT_TRUE(refresh->isBusy());
    EXPECT_EQ(toasts.count(QStringLiteral("刷新成功")), 0) << "not while a refresh still runs";

    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }));
    EXPECT_EQ(toasts.count(QStringLiteral("刷新成功")), 1);
    EXPECT_EQ(fetchingWhenTold, false);
    // Two requests: the stalled one and the clicked refresh's own fetch, so the click did not just
    // wait on the stalled one.
    EXPECT_EQ(backend.requests(FakeBackend::freePath).size() - before, 2) << "the clicked refresh fetched for itself";
}

// A row shows its last result of either kind; one measured through the core
// carries the "URL" mark, in the colours of the plain badge.
TEST(NodeListLatencies, AResultThroughTheCoreCarriesTheUrlMark)
{
    const ProxyNode a = node(QStringLiteral("A"), 1);
    ProxyNode b = node(QStringLiteral("B"), 2, 80);
    // B's own result was measured through the core.
    b.latencyKind = LatencyKind::url;
    const ProxyNode c = node(QStringLiteral("C"), 3, 40);
    NodeListModel model;
    model.setNodes({a, b, c});
    const auto mark = [&](int row) { return model.index(row, 0).data(NodeListModel::LatencyKindRole).toString(); };
    EXPECT_EQ(mark(1), QString()) << "never measured";
    EXPECT_EQ(mark(2), QStringLiteral("URL")) << "the list's own result";
    EXPECT_EQ(mark(3), QString());

    // The newer results: A through the core at 250, B by TCP at 30, C failed through the core.
    model.setNodes({a, b, c}, LatencyLog{}
                                  .appended({a.id, 250, LatencyKind::url})
                                  .appended({b.id, 30, LatencyKind::tcp})
                                  .appended({c.id, -1, LatencyKind::url}));
    EXPECT_EQ(mark(1), QStringLiteral("URL"));
    EXPECT_EQ(latencyText(model, 1), QStringLiteral("250ms"));
    // 250 falls between 200 and 499, so the badge is yellow, the same as a plain badge.
    EXPECT_EQ(model.index(1, 0).data(NodeListModel::LatencyColorRole).value<QColor>(), style::yellow);
    EXPECT_EQ(mark(2), QString()) << "the newer TCP result replaces the mark";
    EXPECT_EQ(latencyText(model, 2), QStringLiteral("30ms"));
    EXPECT_EQ(mark(3), QStringLiteral("URL"));
    EXPECT_EQ(latencyText(model, 3), QStringLiteral("超时"));
    // Row 1 is A. The node the model hands back carries the kind of its latest result.
    const std::optional<ProxyNode> listed = model.node(1);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->latencyKind, LatencyKind::url) << "the chosen node keeps the kind";
}

// A failed test reads "超时" whatever went wrong; the tool tip over the row
// says whether the server refused, stayed silent or could not be reached.
TEST(NodeListLatencies, AFailedRowSaysWhyInItsToolTip)
{
    const ProxyNode a = node(QStringLiteral("A"), 1);
    const ProxyNode b = node(QStringLiteral("B"), 2);
    const ProxyNode c = node(QStringLiteral("C"), 3);
    const ProxyNode d = node(QStringLiteral("D"), 4);
    NodeListModel model;
    // Three failures, one per reason, and one success for D.
    model.setNodes({a, b, c, d}, LatencyLog{}
                                     .appended({a.id, -1, LatencyKind::tcp, LatencyFailure::refused})
                                     .appended({b.id, -1, LatencyKind::tcp, LatencyFailure::timedOut})
                                     .appended({c.id, -1, LatencyKind::tcp, LatencyFailure::unreachable})
                                     .appended({d.id, 40, LatencyKind::tcp}));
    const auto tip = [&](int row) { return model.index(row, 0).data(Qt::ToolTipRole).toString(); };
    EXPECT_EQ(tip(1), QStringLiteral("服务器拒绝连接"));
    EXPECT_EQ(tip(2), QStringLiteral("服务器无应答（超过 5 秒）"));
    EXPECT_EQ(tip(3), QStringLiteral("无法到达服务器"));
    EXPECT_EQ(tip(4), QString()) << "a result needs no reason";
    for (int row = 1; row <= 3; ++row)
        EXPECT_EQ(latencyText(model, row), QStringLiteral("超时")) << "the badge itself is unchanged";
    // Row 2 is B, and the node handed back keeps its failure reason.
    EXPECT_EQ(model.node(2)->latencyFailure, LatencyFailure::timedOut) << "the chosen node keeps the reason";
}

// A wheel turned over the home screen changes neither the mode nor the node.
TEST_F(HomePageTest, TheWheelChangesNeitherModeNorNode)
{
    world = std::make_unique<World>();
    world->start();
    ASSERT_TRUE(world->app().state().selected.has_value());
    const ProxyMode mode = world->app().state().mode;
    const QString node = world->app().state().selected->id;
    // The mode switch, the node selector, and every combo box or slider found anywhere in the
    // window.
    QList<QWidget *> targets = {find<ModeSwitch>(QStringLiteral("modeSwitch")), selector()};
    for (QWidget *widget : world->window()->findChildren<QWidget *>()) {
        if (qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSlider *>(widget))
            targets.append(widget);
    }
    for (QWidget *target : std::as_const(targets)) {
        SCOPED_TRACE(target->objectName().toStdString());
        // Turned both ways, so a change in either direction would be caught.
        turnWheel(target, -3);
        turnWheel(target, 5);
        settle();
        EXPECT_EQ(world->app().state().mode, mode);
        EXPECT_EQ(world->app().state().selected->id, node);
    }
    // The stored mode is unchanged too, not only the app state.
    EXPECT_EQ(world->settings().mode(), mode);
}
