#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// The few kinds of error the system tells apart. Each carries its message as a
// QString; `errorText` gives the text form that user-facing messages embed.

// The system's own errors with a message ("Exception: " + message).
class AppException : public std::exception {
public:
    explicit AppException(QString message);
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A failed call to the account backend: the message alone is shown.
class ApiException : public std::exception {
public:
    ApiException(int statusCode, QString message);
    int statusCode() const { return statusCode_; }
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    int statusCode_ = 0;
    QString message_;
    QByteArray utf8_;
};

// Input of the wrong shape: a JSON member of the wrong kind, a malformed link.
class FormatError : public std::exception {
public:
    explicit FormatError(QString message);
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Operating-system, socket, file, registry and time-out errors, with the
// platform's own text.
class PlatformError : public std::exception {
public:
    explicit PlatformError(QString message);
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The text form of an error as messages embed it ("连接失败: " + errorText(e)).
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);
