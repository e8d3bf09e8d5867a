// Rewrites a settings store in an endless loop so that a test can kill it at
// any moment. Usage: settings_writer <database file> <first generation>
// Prints "started" once the store is open, then "ack <key> <generation>"
// after each write has completed.

#include "common/errors.h"
#include "platform/protected_data.h"
#include "services/settings_service.h"
#include "memory_protected_data.h"
#include "settings_writer_values.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdio>

namespace {

void report(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QCoro::Task<void> writeForever(SettingsService &store, qint64 generation)
{
    using namespace writer_values;
    for (;; ++generation) {
        for (const QString &key : textKeys()) {
            co_await store.setText(key, textValue(key, generation));
            report(QStringLiteral("ack %1 %2").arg(key).arg(generation));
        }
        co_await store.saveNodes(nodeList(NodeCache::free, generation));
        report(QStringLiteral("ack %1 %2").arg(nodeCacheKey(NodeCache::free)).arg(generation));
        co_await store.saveCustomNodes(nodeList(NodeCache::custom, generation));
        report(QStringLiteral("ack %1 %2").arg(nodeCacheKey(NodeCache::custom)).arg(generation));
        co_await store.savePremiumNodes(nodeList(NodeCache::premium, generation));
        report(QStringLiteral("ack %1 %2").arg(nodeCacheKey(NodeCache::premium)).arg(generation));
        co_await store.savePremiumExpireAt(expiryFor(generation));
        report(QStringLiteral("ack premium.expire %1").arg(generation));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const qint64 firstGeneration = args.size() == 3 ? args[2].toLongLong(&ok) : 0;
    if (!ok) {
        std::fputs("usage: settings_writer <database file> <first generation>\n", stderr);
        return 2;
    }
    SettingsService store(args[1], std::make_unique<MemoryProtectedData>());
    try {
        QCoro::waitFor(store.init());
        report(QStringLiteral("started"));
        QCoro::waitFor(writeForever(store, firstGeneration));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "settings_writer: %s\n", errorText(error).toUtf8().constData());
        return 1;
    }
    return 0;
}
