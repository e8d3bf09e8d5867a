#include "services/device_service.h"

#include "unit/account_test_support.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using account_test::TempSettings;
using testing_support::await;

TEST(DeviceService, AMissingOrEmptyIdIsReplacedByANewWinIdThatThenStays)
{
    static const QRegularExpression shape(u"^win-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]$"_s);
    for (const std::optional<QString> &stored : {std::optional<QString>(), std::optional<QString>(u""_s)}) {
        TempSettings settings;
        if (stored)
            await(settings->setText(u"device.id"_s, *stored));
        DeviceService devices(*settings);
        const QString id = await(devices.getDeviceId());
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(id.size(), 20);
        EXPECT_EQ(settings->text(u"device.id"_s), id);
        EXPECT_EQ(await(devices.getDeviceId()), id);
        EXPECT_EQ(await(DeviceService(*settings).getDeviceId()), id) << "a new instance reads the stored id";
    }
    EXPECT_NE(DeviceService::_newDeviceId(), DeviceService::_newDeviceId());
}

TEST(DeviceService, AStoredIdOfAnyShapeIsKept)
{
    TempSettings settings;
    await(settings->setText(u"device.id"_s, u"android-1234"_s));
    EXPECT_EQ(await(DeviceService(*settings).getDeviceId()), u"android-1234"_s);
}

TEST(DeviceService, NamesOfOtherEditionsAreReplacedAndOtherStoredNamesKept)
{
    const QString host = u"书房电脑"_s;
    const QString ours = u"Windows PC - 书房电脑"_s;
    const struct {
        std::optional<QString> stored;
        QString expected;
    } cases[] = {
        {std::nullopt, ours},
        {u""_s, ours},
        {u"Android 设备 Pixel"_s, ours},
        {u"iOS 设备"_s, ours},
        {u"Mac - MacBook"_s, ours},
        {u"Linux PC - thinkpad"_s, ours},
        {u"Windows PC - old-host"_s, u"Windows PC - old-host"_s}, // host renamed since: kept
        {u"我的电脑"_s, u"我的电脑"_s},
        {u"android 设备"_s, u"android 设备"_s}, // prefixes are case-sensitive
        {u" Mac - x"_s, u" Mac - x"_s},
    };
    for (const auto &c : cases) {
        TempSettings settings;
        if (c.stored)
            await(settings->setText(u"device.name"_s, *c.stored));
        DeviceService devices(*settings, [&] { return host; });
        EXPECT_EQ(await(devices.getDeviceName()), c.expected) << c.stored.value_or(u"<none>"_s).toStdString();
        EXPECT_EQ(settings->text(u"device.name"_s), c.expected);
        EXPECT_EQ(settings->text(u"device.type"_s), u"desktop"_s) << "written with every look-up";
    }
}

TEST(DeviceService, TheHostNameIsUsedAsTheSystemReportsIt)
{
    TempSettings settings;
    DeviceService padded(*settings, [] { return u"  host.local  "_s; });
    EXPECT_EQ(await(padded.getDeviceName()), u"Windows PC -   host.local  "_s) << "neither trimmed nor shortened";

    TempSettings fresh;
    ASSERT_FALSE(QSysInfo::machineHostName().isEmpty());
    EXPECT_EQ(await(DeviceService(*fresh).getDeviceName()), u"Windows PC - "_s + QSysInfo::machineHostName());
}

TEST(DeviceService, AHostNameThatCannotBeReadFailsAndStoresNothing)
{
    TempSettings settings;
    await(settings->setText(u"device.name"_s, u"Linux PC"_s));
    DeviceService devices(*settings, [] { return QString(); });
    EXPECT_THROW(await(devices.getDeviceName()), PlatformError);
    EXPECT_EQ(settings->text(u"device.name"_s), u"Linux PC"_s);
}
