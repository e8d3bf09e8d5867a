#include "release_files.h"

#include "router.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace release_files {
namespace {

bool isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch();
}

ApiResponse fileOf(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!isPlainName(name) || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw ApiError(404, "rest_no_route", QStringLiteral("No route was found matching the URL and request method."));
    const QByteArray type = name.endsWith(QLatin1String(".json")) ? "application/json" : "application/octet-stream";
    return ApiResponse{200, type, file.readAll()};
}

} // namespace

void addRoutes(Router &router, const QString &folder)
{
    router.add("GET", QLatin1String(pathPrefix) + QStringLiteral("/{name}"),
               [folder](const ApiRequest &request) { return fileOf(folder, request.param(QStringLiteral("name"))); });
}

} // namespace release_files
