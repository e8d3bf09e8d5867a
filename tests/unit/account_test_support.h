#pragma once

// Shared pieces of the account client tests: an in-memory protected store, a
// settings store in a temporary folder, the header lines a request carried,
// and the debug log read back.

#include "common/errors.h"
#include "platform/protected_data.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/memory_protected_data.h"
#include "support/http_test_server.h"
#include "support/temp_env.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace account_test {

using ::MemoryProtectedData;

// A real settings store (SQLite) in a temporary folder.
struct TempSettings {
    QTemporaryDir dir;
    std::unique_ptr<SettingsService> store;

    TempSettings()
    {
        store = std::make_unique<SettingsService>(dir.filePath(QStringLiteral("settings.db")),
                                                  std::make_unique<MemoryProtectedData>());
        testing_support::await(store->init());
    }
    SettingsService &operator*() { return *store; }
    SettingsService *operator->() { return store.get(); }
};

// "Name: value" for every header the client set, in the order sent; the
// ones Qt's HTTP stack adds on its own are left out.
inline QList<QByteArray> ownHeaderLines(const HttpTestServer::Request &request)
{
    static const QList<QByteArray> transport{"host", "connection", "accept-encoding", "accept-language",
                                             "content-length"};
    QList<QByteArray> lines;
    for (const auto &[name, value] : request.headers)
        if (!transport.contains(name.toLower()))
            lines.append(name + ": " + value);
    return lines;
}

inline HttpTestServer::Reply reply(int status, const QByteArray &body,
                                   const QByteArray &contentType = "application/json; charset=UTF-8")
{
    HttpTestServer::Reply answer{status, {}, body, std::nullopt};
    if (!contentType.isEmpty())
        answer.headers.append({"Content-Type", contentType});
    return answer;
}

// Points the debug log at a temporary folder for the lifetime of the object.
class DebugLogCapture {
public:
    DebugLogCapture() : appData_(debugLogFolderVariable, dir_.path().toUtf8()) {}

    // The whole file.
    QString text() const
    {
        QFile file(dir_.filePath(QStringLiteral("Tarvo/debug.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    // The messages alone: every line's "[time stamp] " removed.
    QString messages() const
    {
        static const QRegularExpression stamp(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT[\d:.]+\] )"),
                                              QRegularExpression::MultilineOption);
        return text().remove(stamp);
    }

private:
    QTemporaryDir dir_;
    ScopedEnv appData_;
};

} // namespace account_test
