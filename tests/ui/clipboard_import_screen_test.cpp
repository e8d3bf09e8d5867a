// The import from the clipboard on the home screen: the button beside the
// node drop-down, Ctrl+V, the hand-imported group in the node list and its
// right-click removal, and a pasted subscription URL.
#include "ui/ui_world.h"

#include "pages/home_page.h"
#include "pages/widgets/node_list.h"
#include "pages/widgets/overlay_dialog.h"
#include "pages/widgets/toast.h"
#include "services/settings_service.h"

#include "support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::waitUntil;

namespace {

QString trojanLink(const QString &name, int port)
{
    return QStringLiteral("trojan://secret@127.0.0.1:%1?security=tls#%2")
        .arg(port)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

// A picture of the window for people to look at (build/screenshots).
void saveScreenshot(QWidget *window, const QString &name)
{
    QDir().mkpath(QStringLiteral(TARVO_SCREENSHOT_DIR));
    settle();
    EXPECT_TRUE(window->grab().toImage().save(QStringLiteral(TARVO_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}

// Each test gets a fresh World, started with its window active, and every toast text is logged
// from that moment on. TearDown clears the clipboard because it is shared by the whole desktop and
// would otherwise carry one test's text into the next.
class ClipboardImportScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<World>();
        world->start();
        world->window()->activateWindow();
        // An ASSERT here ends the test at once. paste() relies on keyboard input reaching the
        // window, so an inactive window would make every Ctrl+V check meaningless.
        ASSERT_TRUE(QTest::qWaitForWindowActive(world->window()));
        // The window is the context object, so the connection ends with it. Only the text is kept;
        // the kind is dropped.
        QObject::connect(&Toaster::of(world->window()), &Toaster::shown, world->window(),
                         [this](const QString &text, ToastKind) { toasts.append(text); });
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    // findChild searches recursively by object name and gives nullptr when nothing matches. The
    // dialog checks rely on that nullptr to see that a dialog has closed.
    template <typename T>
    T *find(const QString &name) const
    {
        return world->window()->findChild<T *>(name);
    }
    // This goes the user's way: it sets the clipboard text, then sends Ctrl+V to the window. The
    // import finishes later, so callers wait for its toast instead of checking right after.
    void paste(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(world->window(), Qt::Key_V, Qt::ControlModifier);
    }
    QListView *openNodeList() { return ui_test::openNodeList(world->window()); }
    QStringList rows(QListView *list) const { return rowTexts(list); }
    // A right click on a row; the menu it opens.
    QMenu *rightClick(QListView *list, int row)
    {
        // The centre of the row's rectangle, in viewport coordinates, which is what both the mouse
        // click and the context menu event expect.
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
        if (!qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            // Delivered to a widget directly, the click makes no context
            // menu event; the window system would send this one.
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
        }
        // If no menu shows up, this returns nullptr, and each caller stops on ASSERT_NE.
        EXPECT_TRUE(waitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }));
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    // These are the texts of the menu's actions in menu order, so a test comparing whole lists
    // also fixes the order of the entries.
    static QStringList entries(QMenu *menu)
    {
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts.append(action->text());
        return texts;
    }
    // The stored manual nodes, read from settings rather than from the list, in their stored
    // order.
    QStringList manualNames() const
    {
        QStringList names;
        for (const ProxyNode &node : world->settings().cachedManualNodes())
            names.append(node.name);
        return names;
    }
    // This searches the whole log, not just the latest toast. A test that needs a fresh toast
    // clears the log first.
    bool toasted(const QString &text) const { return toasts.contains(text); }

    std::unique_ptr<World> world;
    QStringList toasts;
};

TEST_F(ClipboardImportScreenTest, PastedLinksJoinTheirOwnGroupAndOnlyTheyCanBeDeleted)
{
    // Three non-empty lines: two links and one invalid line. The blank line between CRLFs is not
    // counted, so the expected toast reads 2 imported and 1 line skipped.
    const QString text = trojanLink(QStringLiteral("手动 A"), 5001) + QStringLiteral("\r\n\r\nnot a link\r\n")
                         + trojanLink(QStringLiteral("手动 B"), 5002);
    QGuiApplication::clipboard()->setText(text);
    click(find<QWidget>(QStringLiteral("importClipboardButton")));
    // The streamed log is printed only on failure, to show which toasts appeared instead.
    ASSERT_TRUE(waitUntil([&] { return toasted(QStringLiteral("已导入 2 个节点，跳过 1 行无效内容")); }))
        << toasts.join(u'|').toStdString();
    EXPECT_EQ(manualNames(), (QStringList{QStringLiteral("手动 A"), QStringLiteral("手动 B")}));

    // The same text a second time, now by Ctrl+V: both links already exist, so nothing is added,
    // the toast reports 2 existing and 1 skipped, and the count stays 2.
    paste(text);
    ASSERT_TRUE(waitUntil([&] { return toasted(QStringLiteral("没有新节点可导入，2 个已存在，跳过 1 行无效内容")); }))
        << toasts.join(u'|').toStdString();
    EXPECT_EQ(manualNames().size(), 2);

    QListView *list = openNodeList();
    // Each group starts with a header row holding its count. Here row 0 is the manual header, rows
    // 1–2 are the manual nodes, row 3 is the free header and row 4 is the first free node.
    EXPECT_EQ(rows(list), (QStringList{QStringLiteral("手动导入 · 2"), QStringLiteral("手动 A"), QStringLiteral("手动 B"),
                                       QStringLiteral("免费内置 · 3"), QStringLiteral("免费 东京 01"),
                                       QStringLiteral("免费 新加坡 02"), QStringLiteral("免费 洛杉矶 03")}));
    saveScreenshot(world->window(), QStringLiteral("clipboard_import_group"));

    // Row 4 is a free node, so its menu offers only the import.
    QMenu *menu = rightClick(list, 4);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), QStringList{QStringLiteral("从剪贴板导入")}) << "a free node cannot be deleted";
    // Escape closes the menu, and the wait below makes sure the next rightClick does not find this
    // popup still active.
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));

    menu = rightClick(list, 1);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(entries(menu), (QStringList{QStringLiteral("从剪贴板导入"), QStringLiteral("删除")}));
    // The last entry is the delete on row 1, which is 手动 A.
    click(menu, menu->actionGeometry(menu->actions().last()).center());
    ASSERT_TRUE(waitUntil([&] { return manualNames() == QStringList{QStringLiteral("手动 B")}; }));
    EXPECT_TRUE(waitUntil([&] { return rows(list).first() == QStringLiteral("手动导入 · 1"); }));
    // One row fewer than the seven before: the header stays and only its count drops.
    EXPECT_EQ(rows(list).size(), 6);
    EXPECT_TRUE(list->isVisible()) << "the list stays open";

    // Choosing an imported node works like any other, and so does the
    // import from the list's menu.
    click(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(waitUntil([&] {
        return world->app().state().selected && world->app().state().selected->name == QStringLiteral("手动 B");
    }));
    EXPECT_EQ(world->settings().selectedNodeId(), world->app().state().selected->id);
    QGuiApplication::clipboard()->setText(trojanLink(QStringLiteral("手动 C"), 5003));
    // Choosing a node closes the list, so it is opened again for the menu.
    list = openNodeList();
    menu = rightClick(list, 1);
    ASSERT_NE(menu, nullptr);
    click(menu, menu->actionGeometry(menu->actions().first()).center());
    ASSERT_TRUE(waitUntil([&] { return toasted(QStringLiteral("已导入 1 个节点")); }));
    // The new link is added after the node already stored.
    EXPECT_EQ(manualNames(), (QStringList{QStringLiteral("手动 B"), QStringLiteral("手动 C")}));
}

TEST_F(ClipboardImportScreenTest, TextWithNothingToImportChangesNothing)
{
    const QList<ProxyNode> before = world->app().state().nodes;
    // The inputs are an empty text, a plain word, a URL with a scheme that is not HTTP, and two
    // lines whose schemes are not imported. Each one must give the same "nothing to import" toast.
    for (const QString &text : {QString(), QStringLiteral("hello"), QStringLiteral("ftp://files.example.com/sub"),
                                QStringLiteral("ssr://abc\nsocks://127.0.0.1:1080")}) {
        // Cleared on each round so that each input has to produce its own toast.
        toasts.clear();
        paste(text);
        EXPECT_TRUE(waitUntil([&] { return toasted(QStringLiteral("剪贴板中没有可导入的节点或订阅链接")); }))
            << text.toStdString();
    }
    // Nothing changed: the same nodes, no manual nodes, the default subscription, and no
    // confirmation dialog was left open.
    EXPECT_EQ(world->app().state().nodes, before);
    EXPECT_TRUE(world->settings().cachedManualNodes().isEmpty());
    EXPECT_TRUE(world->settings().isDefaultSubscription());
    EXPECT_EQ(find<OverlayDialog>(QStringLiteral("subscriptionImportDialog")), nullptr);
}

TEST_F(ClipboardImportScreenTest, APastedUrlBecomesTheSubscriptionOnlyWhenConfirmedAndFetched)
{
    FakeBackend &backend = FakeBackend::instance();
    // The subscription served here holds a single link, so a successful fetch shows exactly one
    // node.
    backend.route(QStringLiteral("/my/sub"), [](const HttpTestServer::Request &) {
        return FakeBackend::text(trojanLink(QStringLiteral("我的 1"), 5011).toUtf8());
    });
    // The query token is here so the dialog can be checked for not showing it.
    const QString url = backend.url(QStringLiteral("/my/sub?token=TOPSECRET"));
    // The dialog is looked up again on every call because it is destroyed once closed; after that
    // the lambda gives nullptr.
    const auto dialog = [&] { return find<OverlayDialog>(QStringLiteral("subscriptionImportDialog")); };
    const auto dialogText = [&] {
        QStringList texts;
        for (const QLabel *label : dialog()->findChildren<QLabel *>())
            texts.append(label->text());
        return texts.join(u'\n');
    };

    paste(url);
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    EXPECT_TRUE(dialogText().contains(QStringLiteral("将此链接设为自定义订阅？")));
    EXPECT_TRUE(dialogText().contains(QStringLiteral("127.0.0.1")));
    // The dialog shows only the host; the path and the query must not appear.
    EXPECT_FALSE(dialogText().contains(QStringLiteral("TOPSECRET"))) << "only the host is shown";
    EXPECT_FALSE(dialogText().contains(QStringLiteral("/my/sub")));
    saveScreenshot(world->window(), QStringLiteral("clipboard_import_confirm"));
    // A second paste while the dialog is open must not open another one on top of it.
    paste(url);
    settle();
    EXPECT_EQ(world->window()->findChildren<OverlayDialog *>().size(), 1) << "Ctrl+V does not reach behind the dialog";
    click(dialog()->findChild<QPushButton *>(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    // Cancelling leaves the default subscription in place.
    EXPECT_TRUE(world->settings().isDefaultSubscription());

    paste(url);
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    click(dialog()->findChild<QPushButton *>(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return toasted(QStringLiteral("订阅已保存并解析到节点列表")); }))
        << toasts.join(u'|').toStdString();
    // The URL is stored whole, query included, even though the dialog showed only the host.
    EXPECT_EQ(world->settings().customSubscriptionUrl(), url);
    EXPECT_EQ(world->app().state().nodes.first().name, QStringLiteral("我的 1"));

    // A link that gives no nodes: the one before stays.
    paste(backend.url(QStringLiteral("/gone")));
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    // Space on the focused button presses it, which covers the keyboard path to confirming.
    QTest::keyClick(dialog()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::Key_Space);
    // The failure toast starts with a fixed prefix followed by a reason that varies, so only the
    // prefix is matched.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(toasts.cbegin(), toasts.cend(),
                           [](const QString &t) { return t.startsWith(QStringLiteral("订阅解析失败，已恢复原订阅：")); });
    })) << toasts.join(u'|').toStdString();
    // Both the stored URL and the app state keep the subscription that worked before.
    EXPECT_EQ(world->settings().customSubscriptionUrl(), url);
    EXPECT_EQ(world->app().state().subscriptionUrl, url);
}

} // namespace
