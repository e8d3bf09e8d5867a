#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

TEST(PortableDataFolder, IsDataBesideTheProgramOnlyWithAPortableFileThere)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    struct Case {
        const char *name;
        QString folderName;
        bool markerFile;
        bool markerFolder;
        bool portable;
    };
    const Case cases[] = {
        {"marker file", QStringLiteral("Tarvo"), true, false, true},
        {"marker file, blanks and Chinese in the path", QStringLiteral("My Apps/代理 工具 Tarvo"), true, false, true},
        {"no marker", QStringLiteral("installed"), false, false, false},
        {"a folder named portable is no marker", QStringLiteral("folder marker"), false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = root.filePath(c.folderName);
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.markerFile) {
            touch(folder + QStringLiteral("/portable"));
        }
        if (c.markerFolder) {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/portable")));
        }
        const QString expected = c.portable ? folder + QStringLiteral("/data") : QString();
        EXPECT_EQ(portableDataFolder(folder), expected);
        EXPECT_FALSE(QDir(folder + QStringLiteral("/data")).exists()) << "asking creates nothing";
    }
}

TEST(PortableDataFolder, NoProgramFolderMeansInstalled)
{
    EXPECT_TRUE(portableDataFolder(QString()).isEmpty());
}

TEST(PortableDataFolder, TheRunningTestProgramIsNoPortableCopy)
{
    // Without a marker beside the running program its data stays in the
    // user's folders.
    EXPECT_NE(supportFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/data"));
    EXPECT_NE(logFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/data"));
}
