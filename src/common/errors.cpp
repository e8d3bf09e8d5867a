#include "common/errors.h"

AppException::AppException(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8()) {}

ApiException::ApiException(int statusCode, QString message)
    : statusCode_(statusCode), message_(std::move(message)), utf8_(message_.toUtf8()) {}

FormatError::FormatError(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8()) {}

PlatformError::PlatformError(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8()) {}

QString errorText(const std::exception &error)
{
    if (auto *app = dynamic_cast<const AppException *>(&error))
        return QStringLiteral("Exception: ") + app->message();
    if (auto *api = dynamic_cast<const ApiException *>(&error))
        return api->message();
    if (auto *format = dynamic_cast<const FormatError *>(&error))
        return QStringLiteral("格式错误: ") + format->message();
    if (auto *platform = dynamic_cast<const PlatformError *>(&error))
        return platform->message();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}
