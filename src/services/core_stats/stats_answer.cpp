#include "services/core_stats/stats_answer.h"

#include "services/core_stats/stats_wire.h"

namespace {

constexpr int grpcOk = 0;
constexpr int grpcUnimplemented = 12;

StatsAnswer failed(QString why)
{
    return {StatsAnswer::Kind::Failed, {}, std::move(why)};
}

} // namespace

StatsAnswer readStatsAnswer(int httpStatus, const QByteArray &grpcStatus, const QByteArray &body)
{
    if (httpStatus != 200)
        return failed(QStringLiteral("HTTP %1").arg(httpStatus));
    if (!grpcStatus.isEmpty()) {
        // Qt joins a field of the head and the same field of the trailers
        // with a comma; the trailers' comes last and is the call's.
        bool isNumber = false;
        const int code = grpcStatus.mid(grpcStatus.lastIndexOf(',') + 1).trimmed().toInt(&isNumber);
        if (!isNumber || code < 0)
            return failed(QStringLiteral("unreadable grpc-status"));
        if (code == grpcUnimplemented)
            return {StatsAnswer::Kind::UnknownService, {}, QStringLiteral("gRPC %1").arg(code)};
        if (code != grpcOk)
            return failed(QStringLiteral("gRPC %1").arg(code));
    }
    if (body.isEmpty())
        return failed(QStringLiteral("empty answer"));
    std::optional<std::vector<CoreCounter>> counters = stats_wire::countersFromFramedResponse(body);
    if (!counters)
        return failed(QStringLiteral("malformed answer of %1 bytes").arg(body.size()));
    return {StatsAnswer::Kind::Counters, std::move(*counters), {}};
}
