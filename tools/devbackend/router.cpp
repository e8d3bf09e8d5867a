#include "router.h"

#include <QTextStream>

void Router::add(const QByteArray &method, const QString &pattern, Handler handler)
{
    rules_.push_back({method, pattern, pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler)});
}

bool Router::matches(const Rule &rule, const ApiRequest &request, QHash<QString, QString> &captured)
{
    if (rule.method != request.method || rule.segments.size() != request.segments.size())
        return false;
    captured.clear();
    for (qsizetype i = 0; i < rule.segments.size(); ++i) {
        const QString &expected = rule.segments[i];
        const QString &actual = request.segments[i];
        if (expected.startsWith(u'{') && expected.endsWith(u'}')) {
            if (actual.isEmpty())
                return false;
            captured.insert(expected.mid(1, expected.size() - 2), actual);
        } else if (expected != actual) {
            return false;
        }
    }
    return true;
}

Router::Outcome Router::dispatch(ApiRequest request) const
{
    for (const Rule &rule : rules_) {
        QHash<QString, QString> captured;
        if (!matches(rule, request, captured))
            continue;
        request.params = std::move(captured);
        try {
            return {rule.handler(request), rule.pattern};
        } catch (const ApiError &error) {
            return {ApiResponse::error(error), rule.pattern};
        } catch (const BackendError &error) {
            QTextStream(stderr) << "[http] " << rule.pattern << " failed: " << error.message() << Qt::endl;
            return {ApiResponse::error(ApiError(500, "zelk_server_error", QStringLiteral("服务器内部错误，请稍后再试"))),
                    rule.pattern};
        } catch (const std::exception &error) {
            QTextStream(stderr) << "[http] " << rule.pattern << " failed: " << error.what() << Qt::endl;
            return {ApiResponse::error(ApiError(500, "zelk_server_error", QStringLiteral("服务器内部错误，请稍后再试"))),
                    rule.pattern};
        }
    }
    return {ApiResponse::error(ApiError(404, "rest_no_route", QStringLiteral("未找到与 URL 和请求方法匹配的路由。"))),
            QStringLiteral("(no route)")};
}
