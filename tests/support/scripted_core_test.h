#pragma once

#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

// Tests of what runs the core, with shell scripts standing in for it in an
// application folder of their own, and the debug log in the test's folder.
class ScriptedCoreTest : public ::testing::Test {
protected:
    void SetUp() override { appData.emplace(debugLogFolderVariable, dir.filePath(QStringLiteral("appdata")).toUtf8()); }

    // Writes an executable shell script as a core candidate; its path.
    QString placeCore(const QString &relativePath, const QByteArray &script)
    {
        const QString path = dir.filePath(QStringLiteral("app/") + relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("#!/bin/sh\n" + script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString appFolder() const { return dir.filePath(QStringLiteral("app")); }
    QString supportFolder() const { return dir.filePath(QStringLiteral("support")); }
    QString logText() const
    {
        QFile file(dir.filePath(QStringLiteral("appdata/Tarvo/debug.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    std::optional<ScopedEnv> appData;
};
