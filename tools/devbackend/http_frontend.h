#pragma once

#include <QAbstractHttpServer>
#include <QString>

class Router;

// One listener (plain HTTP or HTTPS) in front of the shared router. Every
// request is answered by the router; a line per request names the method,
// the matched route pattern and the status, never the path's values, the
// headers or the body.
class HttpFrontend : public QAbstractHttpServer {
    Q_OBJECT
public:
    HttpFrontend(const Router &router, QString scheme, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    QString originOf(const QHttpServerRequest &request, const QTcpSocket *socket) const;

    const Router &router_;
    QString scheme_;
};
