// Start at login: over the desktop session's autostart entry (the file
// Tarvo.desktop in the autostart folder), and over the Windows Run key on a
// registry in memory.
#include "services/auto_start_service.h"

#include "common/errors.h"
#include "platform/portable/xdg_autostart.h"
#include "platform/run_key.h"
#include "platform/run_key_auto_start.h"

#include "support/memory_registry.h"

#include "support/await.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::await;

namespace {

QString read(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

void write(const QString &file, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
}

QString entryFor(const QString &execLine)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Tarvo\nExec=%1\nX-GNOME-Autostart-enabled=true\n")
        .arg(execLine);
}

// What enable/disable threw, as the settings screen shows it.
template <typename Call>
QString failureOf(Call call)
{
    try {
        await(call());
    } catch (const PlatformError &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("another kind of error");
    }
    return {};
}

class AutoStartTest : public ::testing::Test {
protected:
    // A service whose executable is wherever `executable` says at the time.
    std::unique_ptr<AutoStartService> service(const QString &folder)
    {
        return std::make_unique<AutoStartService>(std::make_unique<XdgAutoStart>(folder),
                                                  [this] { return executable; });
    }

    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("autostart"));
    QString entry = folder + QStringLiteral("/Tarvo.desktop");
    QString executable = QStringLiteral("/opt/Tarvo/Tarvo");
};

TEST_F(AutoStartTest, EnableWritesAnAutostartEntryAndDisableRemovesIt)
{
    auto autoStart = service(folder);
    EXPECT_FALSE(autoStart->isEnabled());

    await(autoStart->enable());
    EXPECT_TRUE(autoStart->isEnabled());
    EXPECT_EQ(read(entry), entryFor(QStringLiteral("\"/opt/Tarvo/Tarvo\"")));

    await(autoStart->disable());
    EXPECT_FALSE(autoStart->isEnabled());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(QDir(folder).isEmpty()) << "nothing else left behind";
}

TEST_F(AutoStartTest, EnablingAgainLeavesOneEntryWithTheCurrentPath)
{
    auto autoStart = service(folder);
    await(autoStart->enable());
    await(autoStart->enable());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Tarvo.desktop")});
    EXPECT_EQ(read(entry), entryFor(QStringLiteral("\"/opt/Tarvo/Tarvo\"")));

    // The program's folder has moved since.
    executable = QStringLiteral("/home/lin/Programs/Tarvo 2/Tarvo");
    EXPECT_TRUE(autoStart->isEnabled());
    await(autoStart->enable());
    EXPECT_EQ(read(entry), entryFor(QStringLiteral("\"/home/lin/Programs/Tarvo 2/Tarvo\"")));
}

TEST_F(AutoStartTest, AnEntryOfAnyShapeCountsAsEnabledUntilItIsRemovedByHand)
{
    auto autoStart = service(folder);
    const QByteArray shapes[] = {
        "[Desktop Entry]\nType=Application\nName=Tarvo\nExec=/usr/bin/tarvo --minimized\n",
        "[Desktop Entry]\nType=Application\nName=Tarvo\n", // no command at all
        "",
    };
    for (const QByteArray &shape : shapes) {
        SCOPED_TRACE(shape.toStdString());
        write(entry, shape);
        EXPECT_TRUE(autoStart->isEnabled());
        QFile::remove(entry);
        EXPECT_FALSE(autoStart->isEnabled());
    }

    write(entry, shapes[1]);
    await(autoStart->disable());
    EXPECT_FALSE(QFile::exists(entry)) << "disable removes someone else's entry too";
}

TEST_F(AutoStartTest, FailuresRaiseTheSystemTextAndCodeAndChangeNothing)
{
    auto autoStart = service(folder);
    EXPECT_EQ(failureOf([&] { return autoStart->disable(); }),
              QStringLiteral("The system cannot find the file specified. (error 2)"));
    EXPECT_FALSE(QFile::exists(folder));

    // The autostart folder cannot be made: a file stands where its parent should be.
    write(dir.filePath(QStringLiteral("blocked")), "a file");
    auto blocked = service(dir.filePath(QStringLiteral("blocked/autostart")));
    EXPECT_EQ(failureOf([&] { return blocked->enable(); }), QStringLiteral("Access is denied. (error 5)"));
    EXPECT_FALSE(blocked->isEnabled());
    EXPECT_EQ(read(dir.filePath(QStringLiteral("blocked"))), QStringLiteral("a file"));
}

TEST_F(AutoStartTest, ExecLineQuotesThePathSoThatTheSessionStartsExactlyIt)
{
    const struct {
        QString path;
        QString exec;
    } cases[] = {
        {QStringLiteral("/opt/Tarvo/Tarvo"), QStringLiteral("\"/opt/Tarvo/Tarvo\"")},
        {QStringLiteral("/home/lin/My Apps/Tarvo"), QStringLiteral("\"/home/lin/My Apps/Tarvo\"")},
        {QStringLiteral("/home/林晓/应用/Tarvo"), QStringLiteral("\"/home/林晓/应用/Tarvo\"")},
        // Inside quotes " ` $ \ take a backslash, which the file doubles; % is doubled.
        {QStringLiteral("/tmp/$HOME/100%/a\"b`c\\d/Tarvo"),
         QStringLiteral("\"/tmp/\\\\$HOME/100%%/a\\\\\"b\\\\`c\\\\\\\\d/Tarvo\"")},
        {QStringLiteral("/tmp/two\nlines/Tarvo"), QStringLiteral("\"/tmp/two\\nlines/Tarvo\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        executable = c.path;
        auto autoStart = service(folder);
        await(autoStart->enable());
        EXPECT_EQ(read(entry), entryFor(c.exec));

        // Read back, the command is the quoted path again.
        EXPECT_EQ(XdgAutoStart(folder).command(), u'"' + c.path + u'"');
    }
}

TEST(XdgAutoStart, AnEntryOfAnotherNameIsNotOursAndNothingIsWrittenBeforeEnabling)
{
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("Other.desktop")), "[Desktop Entry]\nExec=/usr/bin/other\n");
    XdgAutoStart autoStart(dir.path());
    EXPECT_FALSE(autoStart.isEnabled());
    EXPECT_EQ(autoStart.command(), QString());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Other.desktop")});
}

// The Windows Run key: the value "Tarvo" holds the quoted path; any value of
// that name counts; failures carry the system's text and code.
TEST(RunKeyAutoStart, WritesTheQuotedPathUnderTheRunKeyAndRemovesIt)
{
    MemoryUserRegistry registry;
    AutoStartService autoStart(std::make_unique<RunKeyAutoStart>(registry.share()),
                               [] { return QStringLiteral("C:\\Program Files\\Tarvo\\Tarvo.exe"); });
    EXPECT_FALSE(autoStart.isEnabled());
    await(autoStart.enable());
    EXPECT_TRUE(autoStart.isEnabled());
    const auto value = registry.value(RunValue::keyPath, L"Tarvo");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, registry::ValueType::string);
    EXPECT_EQ(value->text, L"\"C:\\Program Files\\Tarvo\\Tarvo.exe\"");

    await(autoStart.disable());
    EXPECT_FALSE(autoStart.isEnabled());
    EXPECT_FALSE(registry.value(RunValue::keyPath, L"Tarvo"));
    EXPECT_EQ(failureOf([&] { return autoStart.disable(); }),
              QStringLiteral("The system cannot find the file specified. (error 2)"));

    std::unique_ptr<registry::Key> key;
    ASSERT_EQ(registry.openKey(RunValue::keyPath, key), registry::success);
    key->setDword(L"Tarvo", 1);
    EXPECT_TRUE(autoStart.isEnabled()) << "a value of any type";

    registry.removeKey(RunValue::keyPath);
    EXPECT_FALSE(autoStart.isEnabled());
    EXPECT_EQ(failureOf([&] { return autoStart.enable(); }),
              QStringLiteral("The system cannot find the file specified. (error 2)"));
}

TEST(AutoStartDefaults, TheRunningProgramInTheUsersAutostartFolder)
{
    QTemporaryDir dir;
    const QString expected = QStringLiteral("Exec=\"%1\"\n").arg(QCoreApplication::applicationFilePath());
    {
        ScopedEnv config("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        AutoStartService autoStart;
        await(autoStart.enable());
        EXPECT_TRUE(autoStart.isEnabled());
        EXPECT_TRUE(read(dir.filePath(QStringLiteral("config/autostart/Tarvo.desktop"))).contains(expected));
        await(autoStart.disable());
    }
    {
        ScopedEnv home("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        ScopedEnv config("XDG_CONFIG_HOME", QByteArray());
        AutoStartService autoStart;
        await(autoStart.enable());
        EXPECT_TRUE(read(dir.filePath(QStringLiteral("home/.config/autostart/Tarvo.desktop"))).contains(expected));
        await(autoStart.disable());
        EXPECT_FALSE(autoStart.isEnabled());
    }
}

} // namespace
