/*
 * Builds the error types and turns any exception, or an exception_ptr, into a Message or into its
 * log text. The exception_ptr overloads rethrow to recover the concrete type. An exception not
 * derived from std::exception becomes an unknown-error message, and a null pointer gives an empty
 * result.
 */
#include "common/errors.h"

MessageError::MessageError(Message message)
    : content_(std::move(message)), utf8_(content_.sourceText().toUtf8()) {}

ApiException::ApiException(int statusCode, Message message)
    : MessageError(std::move(message)), statusCode_(statusCode) {}

QString errorText(const std::exception &error)
{
    if (dynamic_cast<const AppException *>(&error))
        return QStringLiteral("Exception: ") + errorMessage(error).sourceText();
    return errorMessage(error).sourceText();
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
        return Message(MessageKind::unknownError).sourceText();
    }
}

Message errorMessage(const std::exception &error)
{
    // FormatError is tested before its base MessageError, so it is wrapped as a formatError
    // message rather than shown as its bare content.
    if (auto *format = dynamic_cast<const FormatError *>(&error))
        return Message(MessageKind::formatError, {format->content()});
    if (auto *own = dynamic_cast<const MessageError *>(&error))
        return own->content();
    return Message(QString::fromUtf8(error.what()));
}

Message errorMessage(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorMessage(e);
    } catch (...) {
        return Message(MessageKind::unknownError);
    }
}
