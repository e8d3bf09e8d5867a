// The user's own rules and the DNS servers, driven from the settings screen
// as a user drives them, over the real window, controllers and SQLite store.
// Rule data files of the core's format lie beside the stand-in core.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "controllers/routing_controller.h"
#include "pages/page.h"
#include "pages/routing_rules_page.h"
#include "pages/rule_transfer_dialogs.h"
#include "pages/settings_page.h"
#include "pages/widgets/toast.h"
#include "services/xray_service.h"
#include "common/service_container.h"

#include "support/await.h"
#include "support/geo_files.h"
#include "support/wait.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// The kinds of match in the editor's order.
enum MatchIndex { suffixKind, fullKind, keywordKind, regexKind, addressKind, geositeKind, geoipKind };
enum ActionIndex { directAction, proxyAction, blockAction };

RoutingRule rule(RuleMatch match, const char *value, RuleAction action)
{
    return {match, QString::fromUtf8(value), action};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RoutingRulesScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<World>();
        writeFile(dataFile("geoip.dat"), geoipFile({{"CN", {QStringLiteral("198.51.100.0/24")}}, {"PRIVATE", privateRanges()}}));
        writeFile(dataFile("geosite.dat"), geositeFile({{"CN", {"example.cn"}}, {"GOOGLE", {"google.test"}}}));
        world->start();
        QObject::connect(&Toaster::of(world->window()), &Toaster::shown, world->window(),
                         [this](const QString &text, ToastKind kind) { toasts.append({text, kind}); });
        click(world->window()->findChild<QWidget *>(QStringLiteral("settingsButton")));
        settings = qobject_cast<SettingsPage *>(navigator()->top());
        ASSERT_NE(settings, nullptr);
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    QString dataFile(const char *name) const
    {
        return world->folder(QStringLiteral("app/xray-core/bin/")) + QString::fromLatin1(name);
    }
    Navigator *navigator() const { return world->shell()->navigator(); }
    RoutingController &routing() const { return world->app().routing(); }

    RoutingRulesPage *openRules()
    {
        click(settings->findChild<QWidget *>(QStringLiteral("userRulesEntry")));
        page = qobject_cast<RoutingRulesPage *>(navigator()->top());
        settle();
        return page;
    }
    template <typename T = QWidget>
    T *dialog(const char *name) const
    {
        for (auto *shown : world->window()->findChildren<T *>(QString::fromLatin1(name)))
            if (shown->isVisible())
                return shown;
        return nullptr;
    }
    template <typename T = QPushButton>
    static T *in(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QString::fromLatin1(name));
    }
    QList<QWidget *> rows() const
    {
        QList<QWidget *> shown;
        for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("ruleRow")))
            if (row->isVisibleTo(page))
                shown.append(row);
        std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        return shown;
    }
    // Each row as the action's, kind's and value's texts.
    QStringList rowTexts() const
    {
        QStringList texts;
        for (QWidget *row : rows())
            texts.append(in<QWidget>(row, "ruleAction")->accessibleName() + u' ' + in<QLabel>(row, "ruleKind")->text()
                         + u' ' + in<QLabel>(row, "ruleValue")->toolTip());
        return texts;
    }
    // Waits until no change is being stored and the rows are shown.
    bool idle() const
    {
        const bool done = waitUntil([&] { return in(page, "addRuleButton")->isEnabled(); });
        settle();
        return done;
    }

    // Opens the editor (for a new rule, or for the row at `row`) and fills it in.
    QWidget *fillEditor(std::optional<int> row, int kind, const QString &value, int action)
    {
        click(row ? in<QWidget>(rows().at(*row), "editRuleButton") : in(page, "addRuleButton"));
        QWidget *editor = dialog("ruleEditorDialog");
        if (!editor)
            return nullptr;
        in<QComboBox>(editor, "ruleMatchChoice")->setCurrentIndex(kind);
        in<QComboBox>(editor, "ruleActionChoice")->setCurrentIndex(action);
        QLineEdit *field = in<QLineEdit>(editor, "ruleValueInput");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, value);
        return editor;
    }
    QString editorError(QWidget *editor) const
    {
        auto *error = in<QLabel>(editor, "ruleValueError");
        return error->isVisibleTo(editor) ? error->text() : QString();
    }
    void saveRule(QWidget *editor)
    {
        click(in(editor, "saveRuleButton"));
        ASSERT_TRUE(idle());
    }

    std::unique_ptr<World> world;
    SettingsPage *settings = nullptr;
    RoutingRulesPage *page = nullptr;
    QList<QPair<QString, ToastKind>> toasts;
};

TEST_F(RoutingRulesScreenTest, RulesAreAddedEditedMovedAndRemovedAndStoredInOrder)
{
    ASSERT_EQ(in<QLabel>(settings, "userRulesCount")->text(), QStringLiteral("未设置"));
    ASSERT_TRUE(openRules());
    settle();
    EXPECT_EQ(in<QLabel>(page, "rulesPrecedence")->text(), QStringLiteral("规则从上到下依次匹配，先于分流模式的规则生效。"));
    EXPECT_TRUE(in<QLabel>(page, "noRulesText")->isVisibleTo(page));
    EXPECT_FALSE(in(page, "exportRulesButton")->isEnabled()) << "nothing to export";

    // What is typed is stored in the form the core takes.
    saveRule(fillEditor(std::nullopt, suffixKind, QStringLiteral(" .Example.CN "), directAction));
    saveRule(fillEditor(std::nullopt, addressKind, QStringLiteral("192.0.2.0/24"), blockAction));
    saveRule(fillEditor(std::nullopt, geositeKind, QStringLiteral("Google"), proxyAction));
    EXPECT_EQ(routing().userRules(), (QList<RoutingRule>{rule(RuleMatch::domainSuffix, "example.cn", RuleAction::direct),
                                                         rule(RuleMatch::address, "192.0.2.0/24", RuleAction::block),
                                                         rule(RuleMatch::geosite, "google", RuleAction::proxy)}));
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("直连 域名后缀 example.cn"), QStringLiteral("阻止 IP 或 CIDR 网段 192.0.2.0/24"),
                                       QStringLiteral("代理 geosite 列表 google")}));
    EXPECT_FALSE(in<QWidget>(rows().first(), "moveUpButton")->isEnabled());
    EXPECT_FALSE(in<QWidget>(rows().last(), "moveDownButton")->isEnabled());

    // The editor opens with the rule it edits.
    QWidget *editor = fillEditor(1, fullKind, QStringLiteral("www.example.com"), proxyAction);
    ASSERT_TRUE(editor);
    saveRule(editor);
    EXPECT_EQ(routing().userRules().at(1), rule(RuleMatch::fullDomain, "www.example.com", RuleAction::proxy));
    click(in<QWidget>(rows().at(1), "editRuleButton"));
    editor = dialog("ruleEditorDialog");
    ASSERT_TRUE(editor);
    EXPECT_EQ(in<QComboBox>(editor, "ruleMatchChoice")->currentText(), QStringLiteral("完整域名"));
    EXPECT_EQ(in<QLineEdit>(editor, "ruleValueInput")->text(), QStringLiteral("www.example.com"));
    EXPECT_EQ(in<QComboBox>(editor, "ruleActionChoice")->currentText(), QStringLiteral("代理"));
    click(in(editor, "cancelButton"));
    settle();

    click(in<QWidget>(rows().at(2), "moveUpButton"));
    ASSERT_TRUE(idle());
    click(in<QWidget>(rows().at(1), "moveUpButton"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(routing().userRules(), (QList<RoutingRule>{rule(RuleMatch::geosite, "google", RuleAction::proxy),
                                                         rule(RuleMatch::domainSuffix, "example.cn", RuleAction::direct),
                                                         rule(RuleMatch::fullDomain, "www.example.com", RuleAction::proxy)}));
    click(in<QWidget>(rows().at(0), "moveDownButton"));
    ASSERT_TRUE(idle());
    click(in<QWidget>(rows().at(0), "removeRuleButton"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(routing().userRules(), (QList<RoutingRule>{rule(RuleMatch::geosite, "google", RuleAction::proxy),
                                                         rule(RuleMatch::fullDomain, "www.example.com", RuleAction::proxy)}));
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("代理 geosite 列表 google"), QStringLiteral("代理 完整域名 www.example.com")}));

    // Back on the settings screen, the entry counts them.
    page->finish(false);
    settle();
    EXPECT_EQ(navigator()->top(), settings);
    EXPECT_EQ(in<QLabel>(settings, "userRulesCount")->text(), QStringLiteral("2 条，先于分流模式生效"));
    EXPECT_TRUE(std::none_of(toasts.cbegin(), toasts.cend(), [](const auto &t) { return t.second == ToastKind::error; }));
}

TEST_F(RoutingRulesScreenTest, BadInputShowsItsMessageAtOnceAndIsNeverStored)
{
    const QList<RoutingRule> stored{rule(RuleMatch::keyword, "tracker", RuleAction::block)};
    testing_support::await(routing().setUserRules(stored));
    ASSERT_TRUE(openRules());
    const struct {
        const char *what;
        int kind;
        QString typed;
        QString message;
    } cases[] = {
        {"an empty domain", suffixKind, QString(), QStringLiteral("请填写要匹配的内容")},
        {"blanks only", fullKind, QStringLiteral("   "), QStringLiteral("请填写要匹配的内容")},
        {"a domain with a space", suffixKind, QStringLiteral("exa mple.com"), QStringLiteral("不是有效的域名")},
        {"a URL for a domain", fullKind, QStringLiteral("https://example.com/"), QStringLiteral("不是有效的域名")},
        {"a keyword with a space", keywordKind, QStringLiteral("ad server"), QStringLiteral("关键字不能含空格")},
        {"an IPv4 prefix past 32", addressKind, QStringLiteral("10.0.0.0/33"),
         QStringLiteral("网段前缀超出范围（IPv4 最大 32，IPv6 最大 128）")},
        {"an IPv6 prefix past 128", addressKind, QStringLiteral("2001:db8::/129"),
         QStringLiteral("网段前缀超出范围（IPv4 最大 32，IPv6 最大 128）")},
        {"no address", addressKind, QStringLiteral("10.0.0.300"), QStringLiteral("不是 IP 地址或 CIDR 网段")},
        {"a regular expression that does not compile", regexKind, QStringLiteral("(ads"),
         QStringLiteral("正则表达式无法编译")},
        {"a look-ahead", regexKind, QStringLiteral("^(?=ads)"), QStringLiteral("核心不支持环视和反向引用")},
        {"an unknown geosite name", geositeKind, QStringLiteral("nosuchlist"), QStringLiteral("geosite.dat 中没有这个列表")},
        {"an unknown geoip name", geoipKind, QStringLiteral("zz"), QStringLiteral("geoip.dat 中没有这个列表")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *editor = fillEditor(std::nullopt, c.kind, c.typed, directAction);
        ASSERT_TRUE(editor);
        // An empty field is let be until the user tries to save it.
        EXPECT_EQ(editorError(editor), c.typed.trimmed().isEmpty() ? QString() : c.message) << "shown as it is typed";
        click(in(editor, "saveRuleButton"));
        EXPECT_EQ(editorError(editor), c.message);
        EXPECT_TRUE(editor->isVisible()) << "the dialog stays for a correction";
        EXPECT_EQ(in<QLineEdit>(editor, "ruleValueInput")->text(), c.typed) << "what was typed is kept";
        EXPECT_EQ(routing().userRules(), stored);
        click(in(editor, "cancelButton"));
        settle();
    }

    // Without the rule data file its rules cannot be used; with it, correct names pass.
    QWidget *editor = fillEditor(std::nullopt, geoipKind, QStringLiteral("cn"), directAction);
    EXPECT_EQ(editorError(editor), QString());
    click(in(editor, "cancelButton"));
    settle();
    ASSERT_TRUE(QFile::remove(dataFile("geoip.dat")));
    editor = fillEditor(std::nullopt, geoipKind, QStringLiteral("cn"), directAction);
    EXPECT_EQ(editorError(editor), QStringLiteral("核心旁没有 geoip.dat，无法使用这类规则"));
    click(in(editor, "saveRuleButton"));
    EXPECT_EQ(routing().userRules(), stored);
    click(in(editor, "cancelButton"));
    settle();
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("阻止 关键字 tracker")});
}

TEST_F(RoutingRulesScreenTest, AnImportStoresTheGoodLinesAndReportsTheRefusedOnes)
{
    testing_support::await(routing().setUserRules({rule(RuleMatch::keyword, "tracker", RuleAction::block)}));
    ASSERT_TRUE(openRules());
    EXPECT_FALSE(in<QWidget>(page, "importReport")->isVisibleTo(page));

    // From a file with a byte order mark and Windows line ends.
    QTemporaryDir files;
    const QString text = files.filePath(QStringLiteral("rules.txt"));
    writeFile(text, "\xEF\xBB\xBF# my rules\r\nproxy domain:github.com\r\nallow example.org\r\n\r\n直连 geoip:cn\r\n"
                    "direct 192.0.2.0/40\r\nblock regexp:(?=ads)\r\ndirect geosite:nosuch\r\n");
    const QString binary = files.filePath(QStringLiteral("core.bin"));
    writeFile(binary, QByteArray("\x7F" "ELF\x02\x01\x01\x00\xFF\xFE", 10));

    click(in(page, "importRulesButton"));
    QWidget *importer = dialog("ruleImportDialog");
    ASSERT_TRUE(importer);
    auto *box = in<QPlainTextEdit>(importer, "importRulesInput");
    auto *reader = qobject_cast<RuleImportDialog *>(importer);
    reader->_readFile(binary);
    EXPECT_EQ(toasts.last(), qMakePair(QStringLiteral("文件不是 UTF-8 文本，未读取"), ToastKind::error));
    reader->_readFile(files.filePath(QStringLiteral("missing.txt")));
    EXPECT_TRUE(toasts.last().first.startsWith(QStringLiteral("无法读取文件: ")));
    EXPECT_EQ(box->toPlainText(), QString()) << "nothing was read";
    reader->_readFile(text);
    EXPECT_TRUE(box->toPlainText().startsWith(QStringLiteral("# my rules")));
    click(in(importer, "importRulesButton"));
    ASSERT_TRUE(waitUntil([&] { return in<QWidget>(page, "importReport")->isVisibleTo(page); }));

    EXPECT_EQ(routing().userRules(), (QList<RoutingRule>{rule(RuleMatch::keyword, "tracker", RuleAction::block),
                                                         rule(RuleMatch::domainSuffix, "github.com", RuleAction::proxy),
                                                         rule(RuleMatch::geoip, "cn", RuleAction::direct)}));
    settle();
    EXPECT_EQ(rows().size(), 3);
    EXPECT_EQ(in<QLabel>(page, "importReportTitle")->text(), QStringLiteral("4 行未导入:"));
    EXPECT_EQ(in<QLabel>(page, "importReportLines")->text(),
              QStringLiteral("• 第 3 行 “allow example.org”: 开头须是动作 direct、proxy 或 block\n"
                             "• 第 6 行 “direct 192.0.2.0/40”: 网段前缀超出范围（IPv4 最大 32，IPv6 最大 128）\n"
                             "• 第 7 行 “block regexp:(?=ads)”: 核心不支持环视和反向引用\n"
                             "• 第 8 行 “direct geosite:nosuch”: geosite.dat 中没有这个列表"));
    EXPECT_TRUE(std::any_of(toasts.cbegin(), toasts.cend(), [](const auto &t) {
        return t == qMakePair(QStringLiteral("已导入 2 条规则"), ToastKind::success);
    }));

    // Nothing good at all: nothing stored, and the report says why.
    click(in(page, "importRulesButton"));
    importer = dialog("ruleImportDialog");
    in<QPlainTextEdit>(importer, "importRulesInput")->setPlainText(QStringLiteral("proxy\nmaybe example.com\n"));
    click(in(importer, "importRulesButton"));
    ASSERT_TRUE(waitUntil([&] { return in<QLabel>(page, "importReportTitle")->text() == QStringLiteral("2 行未导入:"); }));
    EXPECT_EQ(routing().userRules().size(), 3);
    EXPECT_EQ(toasts.last(), qMakePair(QStringLiteral("没有导入任何规则"), ToastKind::error));
}

TEST_F(RoutingRulesScreenTest, TheExportGivesTheStoredRulesLineForLine)
{
    const QList<RoutingRule> stored{rule(RuleMatch::domainSuffix, "example.cn", RuleAction::direct),
                                    rule(RuleMatch::fullDomain, "www.example.com", RuleAction::proxy),
                                    rule(RuleMatch::keyword, "adserver", RuleAction::block),
                                    rule(RuleMatch::regex, "^ads?\\.", RuleAction::block),
                                    rule(RuleMatch::address, "2001:db8::/32", RuleAction::direct),
                                    rule(RuleMatch::geosite, "google", RuleAction::proxy),
                                    rule(RuleMatch::geoip, "cn", RuleAction::direct)};
    testing_support::await(routing().setUserRules(stored));
    ASSERT_TRUE(openRules());
    click(in(page, "exportRulesButton"));
    auto *exporter = qobject_cast<RuleExportDialog *>(dialog("ruleExportDialog"));
    ASSERT_TRUE(exporter);
    const QString shown = in<QPlainTextEdit>(exporter, "exportedRulesText")->toPlainText();
    EXPECT_EQ(shown.split(u'\n', Qt::SkipEmptyParts).size(), stored.size());

    click(in(exporter, "copyRulesButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    const GeoNames names = routing().geoNames();
    const ReadRuleLines copied = readRuleLines(QGuiApplication::clipboard()->text(), &names);
    EXPECT_EQ(copied.rules, stored);
    EXPECT_TRUE(copied.refused.isEmpty());

    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("tarvo-rules.txt"));
    ASSERT_TRUE(exporter->_saveTo(path));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(readRuleLines(QString::fromUtf8(saved.readAll()), &names).rules, stored);
    EXPECT_FALSE(exporter->_saveTo(files.filePath(QStringLiteral("no/such/folder/rules.txt"))));
    EXPECT_EQ(toasts.last().second, ToastKind::error);
    EXPECT_TRUE(toasts.last().first.startsWith(QStringLiteral("导出失败: ")));
}

TEST_F(RoutingRulesScreenTest, AnEditWhileConnectedReachesTheCore)
{
    settings->finish(false);
    settle();
    click(world->window()->findChild<QWidget *>(QStringLiteral("powerButton")));
    ASSERT_TRUE(waitUntil([&] { return world->app().state().conn == ConnState::connected; }, 20s));
    click(world->window()->findChild<QWidget *>(QStringLiteral("settingsButton")));
    settings = qobject_cast<SettingsPage *>(navigator()->top());
    ASSERT_TRUE(openRules());
    saveRule(fillEditor(std::nullopt, suffixKind, QStringLiteral("blocked.example"), blockAction));
    QFile config(world->services().get<XrayService>().configFile());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("domain:blocked.example"));
    EXPECT_EQ(world->app().state().conn, ConnState::connected);
}

TEST_F(RoutingRulesScreenTest, DnsServersAreCheckedAsTypedAndEachReturnsToItsDefault)
{
    auto *remote = in<QLineEdit>(settings, "remoteDnsInput");
    auto *local = in<QLineEdit>(settings, "localDnsInput");
    ASSERT_TRUE(remote && local);
    EXPECT_EQ(remote->text(), QStringLiteral("https://1.1.1.1/dns-query"));
    EXPECT_EQ(local->text(), QString());
    const auto error = [&](const char *name) {
        auto *label = in<QLabel>(settings, name);
        return label->isVisibleTo(settings) ? label->text() : QString();
    };
    const QString remoteRefused = QStringLiteral("须为 https:// 开头的 DoH 地址或 IP 地址");
    const QString localRefused = QStringLiteral("须为 IP 地址（可带端口），或留空");
    const struct {
        const char *what;
        QString remote;
        QString local;
        QString remoteError;
        QString localError;
    } refusals[] = {
        {"an empty remote server", QString(), QString(), remoteRefused, QString()},
        {"a host name", QStringLiteral("dns.example"), QString(), remoteRefused, QString()},
        {"plain http", QStringLiteral("http://1.1.1.1/dns-query"), QString(), remoteRefused, QString()},
        {"a URL with a password", QStringLiteral("https://user:secret@dns.example/q"), QString(), remoteRefused, QString()},
        {"a local host name", QStringLiteral("9.9.9.9"), QStringLiteral("dns.local"), QString(), localRefused},
        {"a local DoH URL", QStringLiteral("9.9.9.9"), QStringLiteral("https://1.1.1.1/dns-query"), QString(), localRefused},
        {"a local port out of range", QStringLiteral("9.9.9.9"), QStringLiteral("192.0.2.53:70000"), QString(), localRefused},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.what);
        remote->selectAll();
        QTest::keyClick(remote, Qt::Key_Delete);
        QTest::keyClicks(remote, c.remote);
        local->selectAll();
        QTest::keyClick(local, Qt::Key_Delete);
        QTest::keyClicks(local, c.local);
        EXPECT_EQ(error("remoteDnsError"), c.remoteError) << "shown as it is typed";
        EXPECT_EQ(error("localDnsError"), c.localError);
        click(in(settings, "saveDnsButton"));
        settle();
        EXPECT_EQ(routing().dns(), DnsChoice{}) << "nothing stored";
        EXPECT_EQ(remote->text(), c.remote) << "what was typed is kept";
    }

    remote->setText(QStringLiteral(" https://dns.example/dns-query "));
    local->setText(QStringLiteral("127.0.0.1:5353"));
    click(in(settings, "saveDnsButton"));
    ASSERT_TRUE(waitUntil([&] { return routing().dns().local == QStringLiteral("127.0.0.1:5353"); }));
    EXPECT_EQ(routing().dns().remote, QStringLiteral("https://dns.example/dns-query"));
    EXPECT_EQ(error("remoteDnsError"), QString());
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(toasts.cbegin(), toasts.cend(), [](const auto &t) { return t.first == QStringLiteral("DNS 设置已保存"); });
    }));

    // Each "恢复默认" stores its own field's default and keeps the other.
    click(in(settings, "remoteDnsRestoreButton"));
    ASSERT_TRUE(waitUntil([&] { return routing().dns().remote == DnsChoice::defaultRemoteDns(); }));
    EXPECT_EQ(routing().dns().local, QStringLiteral("127.0.0.1:5353"));
    EXPECT_EQ(remote->text(), DnsChoice::defaultRemoteDns());
    ASSERT_TRUE(waitUntil([&] { return in(settings, "localDnsRestoreButton")->isEnabled(); }));
    click(in(settings, "localDnsRestoreButton"));
    ASSERT_TRUE(waitUntil([&] { return routing().dns() == DnsChoice{}; }));
    EXPECT_EQ(local->text(), QString());
}

// Every drop-down reads as one: the chevron sits at its right end.
TEST_F(RoutingRulesScreenTest, EveryDropDownShowsItsArrow)
{
    ASSERT_TRUE(openRules());
    click(in(page, "addRuleButton"));
    QWidget *editor = dialog("ruleEditorDialog");
    ASSERT_TRUE(editor);
    QList<QComboBox *> boxes = settings->findChildren<QComboBox *>() + editor->findChildren<QComboBox *>();
    ASSERT_EQ(boxes.size(), 4) << "分流, language, match, action";
    for (QComboBox *box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        auto *arrow = box->findChild<QLabel *>(QStringLiteral("dropDownArrow"));
        ASSERT_NE(arrow, nullptr);
        EXPECT_FALSE(arrow->pixmap().isNull());
        EXPECT_TRUE(arrow->testAttribute(Qt::WA_TransparentForMouseEvents));
        if (box->isVisible()) {
            EXPECT_TRUE(arrow->isVisible());
            EXPECT_GT(arrow->geometry().left(), box->width() * 3 / 4);
            EXPECT_LE(arrow->geometry().right(), box->width());
        }
    }
}

} // namespace
