/*
 * Builds the PAC script and answers HTTP requests for it on a loopback port. loadTemplate reads
 * the template or falls back to the built-in script, then gathers the domains from the packaged
 * list and the settings. It replaces the two placeholders to produce pacText_ and bumps version_
 * each time; start and reload both call it. answer() serves that text to the requests the
 * responder hands in, after checking the host, the method and the path.
 */
#include "services/pac_service.h"

#include "common/local_http_responder.h"
#include "common/text.h"
#include "services/settings_service.h"

#include <QFile>
#include <QSet>
#include <QStringList>

namespace {

const QString proxyDirective = QStringLiteral("PROXY 127.0.0.1:20809");

// A file that cannot be opened gives nullopt. The callers then use the fallback template or skip
// the packaged list.
std::optional<QString> readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeUtf8Strict(file.readAll());
}

} // namespace

PacService::PacService(SettingsService &settings, QString assetFolder, quint16 port)
    : settings_(settings), assetFolder_(std::move(assetFolder)), port_(port)
{
}

PacService::~PacService() = default;

QString PacService::defaultAssetFolder()
{
    return QStringLiteral(":/assets");
}

QCoro::Task<void> PacService::start()
{
    // The script is rebuilt even when a server is already running, so a second start acts like
    // reload.
    loadTemplate();
    if (server_)
        co_return;
    auto server = std::make_unique<LocalHttpResponder>([this](const LocalHttpRequest &request) {
        return answer(request);
    });
    server->listen(port_);
    // The server is stored only after listen returns. If binding throws, server_ stays empty and
    // start can be tried again.
    server_ = std::move(server);
}

// Only requests naming this server by its loopback address or "localhost":
// a page whose own name a rebinding DNS points at 127.0.0.1 sends its own
// name, and is refused. Exactly "/proxy.pac" and "/", whatever the query.
LocalHttpAnswer PacService::answer(const LocalHttpRequest &request) const
{
    const QByteArray port = QByteArray::number(port_);
    const QByteArray host = request.host.toLower();
    // The lower-cased Host header must equal one of the two accepted forms, port included. For
    // port 10810, "LOCALHOST:10810" passes and "localhost:80" gets 421.
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
        return {421, "text/plain", "misdirected request"};
    if (request.method != "GET" && request.method != "HEAD")
        return {405, "text/plain", "method not allowed"};
    if (request.path == QLatin1String("/proxy.pac") || request.path == QLatin1String("/"))
        return {200, "application/x-ns-proxy-autoconfig", pacText_.toUtf8()};
    return {404, "text/plain", "not found"};
}

QCoro::Task<void> PacService::stop()
{
    // Deleting the server closes its listener and every open connection.
    server_.reset();
    co_return;
}

QCoro::Task<void> PacService::reload()
{
    loadTemplate();
    co_return;
}

QString PacService::pacUrl() const
{
    // version_ grows with every loadTemplate, so after the first start the URL ends in v=1, and
    // each rebuild gives clients a new URL.
    return QStringLiteral("http://127.0.0.1:%1/proxy.pac?v=%2").arg(port_).arg(version_);
}

QString PacService::domainTable(const QStringList &domains)
{
    QString table;
    table.reserve(domains.size() * 16 + 2);
    table += u'{';
    for (qsizetype i = 0; i < domains.size(); ++i) {
        if (i > 0)
            table += u',';
        table += u'"';
        // Each domain is quoted, with any double quote inside it escaped by a backslash.
        table += QString(domains[i]).replace(u'"', QStringLiteral("\\\""));
        table += QStringLiteral("\":1");
    }
    table += u'}';
    return table;
}

const QString &PacService::fallbackTemplate()
{
    static const QString script = QStringLiteral(
        "function FindProxyForURL(url, host) {\n"
        "  if (isPlainHostName(host) ||\n"
        "      shExpMatch(host, \"*.local\") ||\n"
        "      isInNet(dnsResolve(host), \"127.0.0.0\", \"255.0.0.0\") ||\n"
        "      isInNet(dnsResolve(host), \"10.0.0.0\", \"255.0.0.0\") ||\n"
        "      isInNet(dnsResolve(host), \"192.168.0.0\", \"255.255.0.0\") ||\n"
        "      isInNet(dnsResolve(host), \"172.16.0.0\", \"255.240.0.0\")) {\n"
        "    return \"DIRECT\";\n"
        "  }\n"
        "  return \"DIRECT\";\n"
        "}\n");
    return script;
}

QStringList PacService::proxyDomains(const QString &assetFolder, const QStringList &customDomains)
{
    QStringList domains;
    QSet<QString> seen;
    auto add = [&](const QString &domain) {
        const QString lower = domain.toLower();
        // Lower-casing before the check makes duplicates case-insensitive and keeps the position
        // of the first occurrence. "Example.com" in the packaged list and "example.com" in the
        // settings give one entry.
        if (!seen.contains(lower)) {
            seen.insert(lower);
            domains.append(lower);
        }
    };
    if (auto list = readUtf8File(assetFolder + QStringLiteral("/pac/gfwlist.txt"))) {
        for (QStringView line : QStringView(*list).split(u'\n')) {
            const QString trimmed = trimUnicode(line);
            // Packaged lines are trimmed, and blank lines and '#' lines are skipped; custom
            // domains are only lower-cased.
            if (!trimmed.isEmpty() && !trimmed.startsWith(u'#'))
                add(trimmed);
        }
    }
    for (const QString &domain : customDomains)
        add(domain);
    return domains;
}

QStringList PacService::proxyDomains() const
{
    return proxyDomains(assetFolder_, settings_.customProxyDomains());
}

void PacService::loadTemplate()
{
    const QString script = readUtf8File(assetFolder_ + QStringLiteral("/pac/proxy.pac"))
                               .value_or(fallbackTemplate());

    const QStringList domains = proxyDomains(assetFolder_, settings_.customProxyDomains());
    // The version is counted even when the fallback template is used.
    ++version_;
    // Replaced in one step: a request never sees half a script.
    pacText_ = QString(script)
                   .replace(QStringLiteral("__PROXY__"), proxyDirective)
                   .replace(QStringLiteral("__GFW_DOMAINS_JS__"), domainTable(domains));
}
