#include "common/api_origin.h"

namespace {
const char *const productionOrigin = "https://api.tarvo.app";
}

QString apiOrigin()
{
    static const QString origin = [] {
        QString fromEnvironment = qEnvironmentVariable("TARVO_API_ORIGIN").trimmed();
        while (fromEnvironment.endsWith(u'/'))
            fromEnvironment.chop(1);
        return fromEnvironment.isEmpty() ? QString::fromLatin1(productionOrigin) : fromEnvironment;
    }();
    return origin;
}
