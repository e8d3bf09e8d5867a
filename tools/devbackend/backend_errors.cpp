#include "backend_errors.h"

ApiError::ApiError(int status, std::string code, QString message, Json extraData)
    : std::runtime_error(code)
    , status_(status)
    , code_(std::move(code))
    , message_(std::move(message))
    , extraData_(std::move(extraData))
{
}

Json ApiError::toJson() const
{
    Json data = Json::object();
    data["status"] = status_;
    for (const auto &[key, value] : extraData_.items())
        data[key] = value;
    return Json{{"code", code_}, {"message", message_.toStdString()}, {"data", data}};
}
