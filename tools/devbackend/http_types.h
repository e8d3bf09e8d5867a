#pragma once

#include "backend_errors.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// One request as the route handlers see it.
struct ApiRequest {
    QByteArray method;
    // The path with each segment percent-decoded.
    QStringList segments;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString peerAddress;
    // Scheme, host and port as the caller addressed this server, for links
    // that point back to it ("https://127.0.0.1:8443").
    QString origin;
    // Path segments captured by the matched route ("{order_no}" -> value).
    QHash<QString, QString> params;

    // The first value of a header, compared without regard to case.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    QString param(const QString &name) const { return params.value(name); }
};

struct ApiResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=UTF-8";
    QByteArray body;
    // Sent after Content-Type.
    QList<QPair<QByteArray, QByteArray>> headers = {};

    static ApiResponse json(const Json &document, int status = 200)
    {
        return {status, "application/json; charset=UTF-8", QByteArray::fromStdString(document.dump(-1, ' ', false))};
    }
    static ApiResponse text(QByteArray text, int status = 200)
    {
        return {status, "text/plain; charset=UTF-8", std::move(text)};
    }
    static ApiResponse error(const ApiError &error) { return json(error.toJson(), error.status()); }
};
