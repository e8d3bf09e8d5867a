#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

using Json = nlohmann::ordered_json;

// A request the backend refuses. It is answered the way WordPress answers a
// REST error: the status, and {"code", "message", "data": {"status", ...}}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string code, QString message, Json extraData = Json::object());

    int status() const { return status_; }
    const std::string &code() const { return code_; }
    const QString &message() const { return message_; }
    Json toJson() const;

private:
    int status_;
    std::string code_;
    QString message_;
    Json extraData_;
};

// Something the backend itself cannot do: a data folder it cannot write, a
// data file it cannot read, openssl failing. The message names the file or
// the step, never a credential.
class BackendError : public std::runtime_error {
public:
    explicit BackendError(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};
