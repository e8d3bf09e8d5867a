#include "request_body.h"

namespace request_body {

Json object(const ApiRequest &request)
{
    if (request.body.trimmed().isEmpty())
        return Json::object();
    Json document;
    try {
        document = Json::parse(request.body.toStdString());
    } catch (const Json::parse_error &error) {
        throw ApiError(400, "rest_invalid_json",
                       QStringLiteral("请求体不是有效的 JSON（第 %1 字节处有误）。").arg(error.byte),
                       Json{{"json_error_offset", error.byte}});
    }
    if (!document.is_object())
        throw ApiError(400, "rest_invalid_param", QStringLiteral("请求体必须是 JSON 对象。"));
    return document;
}

std::optional<QString> text(const Json &body, const char *name)
{
    const auto found = body.find(name);
    if (found == body.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw ApiError(400, "rest_invalid_param", QStringLiteral("无效参数: %1 必须是字符串。").arg(QLatin1String(name)),
                       Json{{"params", {{name, "not a string"}}}});
    return QString::fromStdString(found->get<std::string>());
}

QString requiredText(const Json &body, const char *name)
{
    const std::optional<QString> value = text(body, name);
    if (!value || value->trimmed().isEmpty())
        throw ApiError(400, "rest_missing_callback_param", QStringLiteral("缺少参数: %1").arg(QLatin1String(name)),
                       Json{{"params", {name}}});
    return *value;
}

} // namespace request_body
