#include "common/async.h"

#include "common/errors.h"
#include "common/http.h"
#include "services/debug_log_service.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// A failure's text with each link in it cut down to what a log may show: an
// address of a subscription or a share link carries the user's credentials.
QString withLinksMasked(const QString &text)
{
    static const QRegularExpression link(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*)://\S*)"));
    QString masked;
    qsizetype from = 0;
    for (const QRegularExpressionMatch &match : link.globalMatch(text)) {
        masked += QStringView(text).mid(from, match.capturedStart() - from);
        const QString scheme = match.captured(1).toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            masked += maskedUrl(QUrl(match.captured()));
        else
            masked += scheme + QStringLiteral("://***");
        from = match.capturedEnd();
    }
    masked += QStringView(text).mid(from);
    return masked;
}

QCoro::Task<void> runGuarded(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const QString failure = withLinksMasked(errorText(std::current_exception()));
        DebugLogService::log(QStringLiteral("[app] %1 失败: %2").arg(what, failure));
    }
}

} // namespace

void startWithoutWaiting(QCoro::Task<void> &&task, QString what)
{
    // Tasks run eagerly; dropping the guard's handle lets it finish on its own.
    (void)runGuarded(std::move(task), std::move(what));
}
