#pragma once

#include "models/traffic.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What the core's answer to one QueryStats call over HTTP/2 says.
struct StatsAnswer {
    enum class Kind {
        Counters,
        // The core does not know the service under the name asked (gRPC
        // status 12, UNIMPLEMENTED): the other name may answer.
        UnknownService,
        Failed,
    };
    Kind kind = Kind::Failed;
    std::vector<CoreCounter> counters;
    // For the debug log: a status or what was wrong; never the body.
    QString failure;
};

// Reads the HTTP status, the grpc-status field as Qt gives it (empty when
// the answer held none; head and trailers joined by a comma when both had
// one) and the body. A status other than 200 or
// 0, a body that is not one well-formed framed response, or no answer at all
// is a failure.
StatsAnswer readStatsAnswer(int httpStatus, const QByteArray &grpcStatus, const QByteArray &body);
