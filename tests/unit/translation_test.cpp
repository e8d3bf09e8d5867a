// The interface's languages: which one start-up picks, the user's stored
// choice, the English translation's completeness, and how messages built by
// services reach the user (no "Exception: ", translated, values kept).
#include "common/errors.h"
#include "common/message.h"
#include "i18n/ui_language.h"
#include "i18n/user_message.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/memory_protected_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <stdexcept>

using testing_support::await;

namespace {

// The committed English Linguist file, found through the compile-time source-directory macro; the
// tests below read it and compare it with fresh lupdate output and with the message forms.
const QString englishTs = QStringLiteral(TARVO_SOURCE_DIR "/src/i18n/tarvo_en.ts");

// One entry of a Linguist file.
struct TsMessage {
    // The name of the context element most recently read before this message.
    QString context;
    QString source;
    // Holds one entry for a plain translation, or one per numerusform for a plural message.
    QStringList translations;
    // The translation element's type attribute; it is empty when the file gives none, and the
    // tests require it to be empty.
    QString type;
};

// Streams the XML and returns an empty list when the file cannot be opened. Each message element
// starts a new entry that takes the latest context name, and the following source and translation
// elements fill it, so those elements must come after a message element.
QList<TsMessage> readTs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<TsMessage> messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            messages.append({context, {}, {}, {}});
        } else if (xml.name() == QLatin1String("source")) {
            messages.last().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            messages.last().type = xml.attributes().value(QLatin1String("type")).toString();
            // Reads just one token: a plain translation's text is taken, while a plural
            // translation's first token is the white space or element before its numerusforms,
            // which adds nothing here; the numerusform branch below then adds each form.
            if (xml.readNext() == QXmlStreamReader::Characters && !xml.isWhitespace())
                messages.last().translations.append(xml.text().toString());
        } else if (xml.name() == QLatin1String("numerusform")) {
            messages.last().translations.append(xml.readElementText());
        }
    }
    return messages;
}

// Collects %0 to %9 and %n as a set, so order and repetition do not matter: "%1 of %2 %1" gives
// {%1, %2}.
QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(\\d|n)"));
    QSet<QString> found;
    for (QRegularExpressionMatchIterator it = placeholder.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured());
    return found;
}

// The interface in English for the test's duration.
class InEnglish : public ::testing::Test {
protected:
    // TearDown reinstalls Chinese, so tests that run after this fixture see the Chinese interface
    // again.
    void SetUp() override { ASSERT_TRUE(installUiLanguage(UiLanguage::english)); }
    void TearDown() override { installUiLanguage(UiLanguage::chinese); }
};

// followSystem looks only at the first preferred language: any zh tag, whatever its region or
// script, gives Chinese; en-US ahead of zh-CN gives English; and so do anything else and an empty
// list. An explicit choice ignores the system list.
TEST(UiLanguageChoice, FollowsTheFirstPreferredLanguageOfTheSystem)
{
    const struct {
        QStringList system;
        UiLanguage expected;
    } cases[] = {
        {{QStringLiteral("zh-CN")}, UiLanguage::chinese},
        {{QStringLiteral("zh-Hans-CN"), QStringLiteral("en-US")}, UiLanguage::chinese},
        {{QStringLiteral("zh_TW")}, UiLanguage::chinese},
        {{QStringLiteral("zh")}, UiLanguage::chinese},
        {{QStringLiteral("en-US"), QStringLiteral("zh-CN")}, UiLanguage::english},
        {{QStringLiteral("de-DE")}, UiLanguage::english},
        {{QStringLiteral("C")}, UiLanguage::english},
        {{QStringLiteral("zu-ZA")}, UiLanguage::english},
        {{}, UiLanguage::english},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.system.join(u',').toStdString());
        EXPECT_EQ(effectiveUiLanguage(UiLanguage::followSystem, c.system), c.expected);
        EXPECT_EQ(effectiveUiLanguage(UiLanguage::chinese, c.system), UiLanguage::chinese) << "the user's choice wins";
        EXPECT_EQ(effectiveUiLanguage(UiLanguage::english, c.system), UiLanguage::english) << "the user's choice wins";
    }
}

// Each pass reopens the same database file with a new service, so EXPECT_NE checks that the value
// stored by the previous pass or block survived. The order english, chinese, followSystem, english
// makes every stored value differ from the one that comes next.
TEST(UiLanguageChoice, OutlivesTheProcessInTheSettingsStore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.db"));
    {
        SettingsService settings(file, std::make_unique<MemoryProtectedData>());
        await(settings.init());
        EXPECT_EQ(storedUiLanguage(settings), UiLanguage::followSystem) << "nothing chosen yet";
        await(storeUiLanguage(settings, UiLanguage::english));
    }
    for (const UiLanguage next : {UiLanguage::chinese, UiLanguage::followSystem, UiLanguage::english}) {
        SettingsService settings(file, std::make_unique<MemoryProtectedData>());
        await(settings.init());
        EXPECT_NE(storedUiLanguage(settings), next);
        await(storeUiLanguage(settings, next));
        EXPECT_EQ(storedUiLanguage(settings), next);
    }
}

// Text under the language key that names no language reads back as followSystem rather than
// failing.
TEST(UiLanguageChoice, AnUnknownStoredValueFollowsTheSystem)
{
    QTemporaryDir dir;
    SettingsService settings(dir.filePath(QStringLiteral("settings.db")), std::make_unique<MemoryProtectedData>());
    await(settings.init());
    await(settings.setText(QString::fromLatin1(uiLanguageKey), QStringLiteral("klingon")));
    EXPECT_EQ(storedUiLanguage(settings), UiLanguage::followSystem);
}

// More than 150 entries are required, which also catches a missing file, since readTs returns
// nothing then. Each entry must be unmarked, have non-empty translations, keep the source's
// placeholders and contain no characters in U+4E00 to U+9FFF.
TEST(EnglishTranslation, EveryTextIsTranslatedWithTheSameValues)
{
    const QList<TsMessage> messages = readTs(englishTs);
    ASSERT_GT(messages.size(), 150) << englishTs.toStdString();
    for (const TsMessage &message : messages) {
        SCOPED_TRACE((message.context + u'|' + message.source).toStdString());
        EXPECT_TRUE(message.type.isEmpty()) << "marked " << message.type.toStdString();
        ASSERT_FALSE(message.translations.isEmpty());
        for (const QString &translation : message.translations) {
            EXPECT_FALSE(translation.trimmed().isEmpty());
            EXPECT_EQ(placeholders(translation), placeholders(message.source)) << translation.toStdString();
            EXPECT_FALSE(translation.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
                << "Chinese left in " << translation.toStdString();
        }
    }
}

// A text marked in the sources but missing from the translation file would
// show in Chinese to English users.
TEST(EnglishTranslation, HoldsEveryTextTheSourcesMark)
{
    // lupdate writes into a copy in a temporary directory, made writable with owner permissions,
    // so the committed file stays as it is. Obsolete entries and locations are left out, and
    // merged output channels put lupdate's errors into the failure message. Every context and
    // source pair it finds must already be in the committed file.
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh.ts"));
    ASSERT_TRUE(QFile::copy(englishTs, fresh));
    QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(TARVO_LUPDATE),
                  {QStringLiteral("-no-obsolete"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("-I"), QStringLiteral(TARVO_SOURCE_DIR "/src"), QStringLiteral(TARVO_SOURCE_DIR "/src"),
                   QStringLiteral("-ts"), fresh});
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();

    QSet<QString> committed;
    for (const TsMessage &message : readTs(englishTs))
        committed.insert(message.context + u'|' + message.source);
    for (const TsMessage &message : readTs(fresh)) {
        EXPECT_TRUE(committed.contains(message.context + u'|' + message.source))
            << "not in tarvo_en.ts: " << (message.context + u'|' + message.source).toStdString();
    }
}

// Installing a language changes what QCoreApplication::translate returns and what
// uiLanguageInForce reports. In Chinese the source text comes back, and the %n plural picks "node"
// for 1 and "nodes" for 3.
TEST_F(InEnglish, ATextShowsInEnglishAndBackInChinese)
{
    const QString english = QCoreApplication::translate("SettingsPage", "设置");
    EXPECT_EQ(english, QStringLiteral("Settings"));
    EXPECT_EQ(uiLanguageInForce(), UiLanguage::english);
    ASSERT_TRUE(installUiLanguage(UiLanguage::chinese));
    EXPECT_EQ(QCoreApplication::translate("SettingsPage", "设置"), QStringLiteral("设置"));
    EXPECT_EQ(uiLanguageInForce(), UiLanguage::chinese);
    EXPECT_EQ(QCoreApplication::translate("ClipboardImporter", "已导入 %n 个节点", nullptr, 3), QStringLiteral("已导入 3 个节点"));
    ASSERT_TRUE(installUiLanguage(UiLanguage::english));
    EXPECT_EQ(QCoreApplication::translate("ClipboardImporter", "已导入 %n 个节点", nullptr, 1), QStringLiteral("Imported 1 node"));
    EXPECT_EQ(QCoreApplication::translate("ClipboardImporter", "已导入 %n 个节点", nullptr, 3), QStringLiteral("Imported 3 nodes"));
}

// Messages as the controllers build them, with the text each shows.
struct ShownMessage {
    Message message;
    QString chinese;
    QString english;
};

// Messages nest: another Message, or a bare MessageKind, can be a value of a form. errorMessage
// wraps a FormatError in the "格式错误" form. Message(QString) is outside text, shown unchanged in
// both languages, and a default Message shows empty text.
QList<ShownMessage> shownMessages()
{
    const Message coreExited(MessageKind::coreExited, {QStringLiteral("3")});
    const Message parsedEmpty(MessageKind::subscriptionParsedEmpty);
    return {
        {Message(MessageKind::subscriptionFailed, {parsedEmpty}), QStringLiteral("订阅失败: 订阅解析为空，请检查订阅地址或格式"),
         QStringLiteral("Subscription failed: No nodes in the subscription. Check its address or format.")},
        {Message(MessageKind::portTakenBy, {QStringLiteral("20808"), QStringLiteral("xray.exe"), QStringLiteral("42")}),
         QStringLiteral("端口 20808 已被其他程序 xray.exe (pid 42) 占用，无法连接"),
         QStringLiteral("Port 20808 is in use by xray.exe (pid 42); cannot connect")},
        {Message(MessageKind::connectFailed, {coreExited}), QStringLiteral("连接失败: 核心已退出 (code 3)"),
         QStringLiteral("Could not connect: The core stopped (code 3)")},
        {Message(MessageKind::coreExitedDisconnected, {QStringLiteral("3")}), QStringLiteral("核心已退出 (code 3)，已断开连接"),
         QStringLiteral("The core stopped (code 3); disconnected")},
        {Message(MessageKind::bothFailed,
                 {Message(MessageKind::groupRefreshFailed,
                          {MessageKind::freeSubscription, Message(MessageKind::subscriptionHttpFailed, {QStringLiteral("503")})}),
                  Message(MessageKind::groupRefreshFailed, {MessageKind::customSubscription, MessageKind::connectionRefused})}),
         QStringLiteral("免费订阅更新失败: 订阅请求失败: HTTP 503；自定义订阅更新失败: 连接被拒绝"),
         QStringLiteral("Free subscription could not be updated: Subscription request failed: HTTP 503; "
                        "Custom subscription could not be updated: Connection refused")},
        {errorMessage(FormatError(Message(MessageKind::memberMissingOrNotInteger, {QStringLiteral("port")}))),
         QStringLiteral("格式错误: \"port\" 缺失或不是整数"), QStringLiteral("Invalid data: \"port\" is missing or not an integer")},
        // A value's own "%1" stays as it is.
        {Message(MessageKind::protocolUnsupported, {QStringLiteral("%1x")}), QStringLiteral("不支持的协议: %1x"),
         QStringLiteral("Unsupported protocol: %1x")},
        {Message(MessageKind::connectedTo, {QStringLiteral("香港 01")}), QStringLiteral("已连接 · 香港 01"),
         QStringLiteral("Connected · 香港 01")},
        // A server's own text, and one of the program's own inside a form.
        {Message(QStringLiteral("用户名或密码错误")), QStringLiteral("用户名或密码错误"), QStringLiteral("用户名或密码错误")},
        {Message(MessageKind::connectFailed, {QStringLiteral("gsettings did not answer")}),
         QStringLiteral("连接失败: gsettings did not answer"), QStringLiteral("Could not connect: gsettings did not answer")},
        {Message(), QString(), QString()},
    };
}

// With the default Chinese interface, text() and sourceText() both give the Chinese form with its
// values filled in.
TEST(UserMessage, ShowsTheFormWithItsValuesAndOutsideTextAsItIs)
{
    for (const ShownMessage &c : shownMessages()) {
        SCOPED_TRACE(c.chinese.toStdString());
        EXPECT_EQ(c.message.text(), c.chinese);
        EXPECT_EQ(c.message.sourceText(), c.chinese) << "the product's own text, in every language";
    }
}

// userMessage drops the "Exception: " prefix that errorText keeps. An ApiException shows its
// server text, a std::runtime_error shows what(), and a payload that is not an exception maps to
// the unknownError kind.
TEST(UserMessage, OfAnErrorIsItsTextWithoutThePrefix)
{
    EXPECT_EQ(userMessage(std::make_exception_ptr(AppException(MessageKind::coreStartTimedOut))), QStringLiteral("核心启动超时"));
    EXPECT_EQ(errorText(std::make_exception_ptr(AppException(MessageKind::coreStartTimedOut))),
              QStringLiteral("Exception: 核心启动超时"))
        << "the text form keeps its prefix for logs and callers";
    EXPECT_EQ(userMessage(std::make_exception_ptr(ApiException(401, QStringLiteral("密码错误")))), QStringLiteral("密码错误"));
    EXPECT_EQ(userMessage(std::make_exception_ptr(std::runtime_error("boom"))), QStringLiteral("boom"));
    EXPECT_EQ(errorMessage(std::make_exception_ptr(42)).kind(), MessageKind::unknownError);
}

// Equality compares the kind and the values, so a text message with the same words as a kind's
// form is not equal to that kind.
TEST(UserMessage, KindsAndValuesTellMessagesApart)
{
    const Message kickedOut(MessageKind::kickedOut);
    EXPECT_EQ(kickedOut, Message(MessageKind::kickedOut));
    EXPECT_NE(kickedOut, Message(kickedOut.sourceText())) << "the same words from outside are no kick-out";
    EXPECT_NE(Message(MessageKind::coreExited, {QStringLiteral("3")}), Message(MessageKind::coreExited, {QStringLiteral("4")}));
    EXPECT_FALSE(Message(MessageKind::disconnected).isEmpty());
    EXPECT_TRUE(Message(QString()).isEmpty());
}

// Every kind of message the program can build has its form in the English
// file, finished: nothing thrown or published can reach the screen untranslated.
TEST(EnglishTranslation, HoldsTheFormOfEveryKindOfMessage)
{
    // The loop covers every integer from just after MessageKind::text up to lastMessageKind, so
    // kinds must be numbered contiguously. Each needs a non-empty form listed under messageContext
    // in the file, unmarked and translated.
    QHash<QString, TsMessage> committed;
    for (const TsMessage &message : readTs(englishTs))
        committed.insert(message.context + u'|' + message.source, message);
    ASSERT_FALSE(committed.isEmpty());
    for (int kind = int(MessageKind::text) + 1; kind <= int(lastMessageKind); ++kind) {
        const QString form = QString::fromUtf8(messageForm(MessageKind(kind)));
        SCOPED_TRACE(form.toStdString());
        ASSERT_FALSE(form.isEmpty()) << "kind " << kind << " has no form";
        const auto entry = committed.constFind(QString::fromLatin1(messageContext) + u'|' + form);
        ASSERT_NE(entry, committed.constEnd()) << "not in tarvo_en.ts";
        EXPECT_TRUE(entry->type.isEmpty()) << "marked " << entry->type.toStdString();
        EXPECT_FALSE(entry->translations.isEmpty());
    }
}

// In English, text() gives the English form and sourceText() keeps the Chinese. Each form must
// also translate to something other than itself, which checks the catalogue the program loads, not
// just the .ts file.
TEST_F(InEnglish, UserMessagesAreTranslatedWithTheirValues)
{
    for (const ShownMessage &c : shownMessages()) {
        SCOPED_TRACE(c.chinese.toStdString());
        EXPECT_EQ(c.message.text(), c.english);
        EXPECT_EQ(c.message.sourceText(), c.chinese) << "logs keep the product's own text";
    }
    EXPECT_EQ(userMessage(std::make_exception_ptr(AppException(MessageKind::coreStartTimedOut))),
              QStringLiteral("The core took too long to start"));
    for (int kind = int(MessageKind::text) + 1; kind <= int(lastMessageKind); ++kind) {
        const char *form = messageForm(MessageKind(kind));
        EXPECT_NE(QCoreApplication::translate(messageContext, form), QString::fromUtf8(form))
            << "the built-in catalogue lacks " << form;
    }
}

} // namespace
