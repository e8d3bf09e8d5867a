#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// A second start of the program asks the running one to bring its window
// forward. The request travels over a local socket (a named pipe on
// Windows) whose name is private to the current user.

// The local server's name for the current user: a pipe name on Windows; on
// other systems a socket in XDG_RUNTIME_DIR when there is one, otherwise in
// the temporary folder.
QString showRequestServerName();

// Sends the request to the running instance and waits at most `timeout`
// for it to be delivered. Returns whether it was.
bool sendShowRequest(const QString &serverName = showRequestServerName(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(2));

// Listens for requests in the running instance and reports each well-formed
// one; anything else a client sends is dropped.
class ShowRequestListener : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowRequestListener)
public:
    explicit ShowRequestListener(const QString &serverName = showRequestServerName(), QObject *parent = nullptr);
    ~ShowRequestListener() override;

    bool isListening() const;

    // The whole of a request.
    static const QByteArray message;

Q_SIGNALS:
    void showRequested();

private:
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *server_;
};
