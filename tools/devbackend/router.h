#pragma once

#include "http_types.h"

#include <functional>
#include <vector>

// Dispatches on the method and the exact path. A pattern is a path whose
// segments are either literal or "{name}", which captures one whole segment.
// Handlers raise ApiError for refused requests; anything else they raise is
// answered with 500 and logged without its details reaching the caller.
class Router {
public:
    using Handler = std::function<ApiResponse(const ApiRequest &)>;

    void add(const QByteArray &method, const QString &pattern, Handler handler);

    struct Outcome {
        ApiResponse response;
        // The pattern that matched ("/orders/{order_no}"), or "(no route)";
        // what a log line may show of the path.
        QString route;
    };
    Outcome dispatch(ApiRequest request) const;

private:
    struct Rule {
        QByteArray method;
        QString pattern;
        QStringList segments;
        Handler handler;
    };
    static bool matches(const Rule &rule, const ApiRequest &request, QHash<QString, QString> &captured);

    std::vector<Rule> rules_;
};
