#pragma once

#include "common/message.h"

#include <QByteArray>

#include <exception>

// The few kinds of error the system tells apart. Each carries a `Message`
// (made into text where it is shown); `errorText` gives the text form for logs.

// Shared by the kinds below: the message, and its source text for `what()`.
class MessageError : public std::exception {
public:
    explicit MessageError(Message message);
    const Message &content() const { return content_; }
    // In the product's own language.
    QString message() const { return content_.sourceText(); }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    Message content_;
    QByteArray utf8_;
};

// The system's own errors with a message ("Exception: " + message).
class AppException : public MessageError {
public:
    using MessageError::MessageError;
};

// A failed call to the account backend: the message alone is shown.
class ApiException : public MessageError {
public:
    ApiException(int statusCode, Message message);
    int statusCode() const { return statusCode_; }

private:
    int statusCode_ = 0;
};

// Input of the wrong shape: a JSON member of the wrong kind, a malformed link.
class FormatError : public MessageError {
public:
    using MessageError::MessageError;
};

// Operating-system, socket, file, registry and time-out errors, with the
// platform's own text.
class PlatformError : public MessageError {
public:
    using MessageError::MessageError;
};

// The text form of an error for logs and the debug log ("Exception: " + message).
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

// What an error says, to be shown: a `FormatError` as "格式错误: …", anything
// not the system's own with its own text.
Message errorMessage(const std::exception &error);
Message errorMessage(std::exception_ptr error);
