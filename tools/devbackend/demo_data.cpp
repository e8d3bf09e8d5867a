#include "demo_data.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace {

// Reads one member of an object, naming where it is when it is wrong.
class Reader {
public:
    Reader(const Json &object, QString where, QString source)
        : object_(object)
        , where_(std::move(where))
        , source_(std::move(source))
    {
        if (!object_.is_object())
            fail(where_, QStringLiteral("must be an object"));
    }

    QString text(const char *key, std::optional<QString> fallback = std::nullopt) const
    {
        const Json *value = find(key);
        if (!value) {
            if (fallback)
                return *fallback;
            fail(path(key), QStringLiteral("is missing"));
        }
        if (!value->is_string())
            fail(path(key), QStringLiteral("must be text"));
        return QString::fromStdString(value->get<std::string>());
    }

    std::optional<qint64> integer(const char *key, qint64 low, qint64 high) const
    {
        const Json *value = find(key);
        if (!value)
            return std::nullopt;
        if (!value->is_number_integer())
            fail(path(key), QStringLiteral("must be an integer"));
        const qint64 number = value->get<qint64>();
        if (number < low || number > high)
            fail(path(key), QStringLiteral("must lie between %1 and %2").arg(low).arg(high));
        return number;
    }

    const Json &array(const char *key) const
    {
        const Json *value = find(key);
        if (!value || !value->is_array())
            fail(path(key), QStringLiteral("must be an array"));
        return *value;
    }

    const Json *find(const char *key) const
    {
        const auto found = object_.find(key);
        return found == object_.end() || found->is_null() ? nullptr : &*found;
    }

    Reader child(const Json &value, const char *key) const { return Reader(value, path(key), source_); }

    QString path(const char *key) const { return where_.isEmpty() ? QLatin1String(key) : where_ + u'.' + QLatin1String(key); }

    [[noreturn]] void fail(const QString &member, const QString &problem) const
    {
        throw BackendError(QStringLiteral("%1: %2 %3").arg(source_, member, problem));
    }

private:
    const Json &object_;
    QString where_;
    QString source_;
};

QString item(const char *list, size_t index)
{
    return QStringLiteral("%1[%2]").arg(QLatin1String(list)).arg(index);
}

DemoPlan readPlan(const Reader &plan)
{
    DemoPlan result;
    result.key = plan.text("key");
    result.label = plan.text("label");
    const Json *price = plan.find("price");
    if (!price || !price->is_number() || price->get<double>() < 0)
        plan.fail(plan.path("price"), QStringLiteral("must be a number of 0 or more"));
    result.price = *price;
    result.days = int(plan.integer("duration", 1, 3650).value_or(0));
    if (result.days == 0)
        plan.fail(plan.path("duration"), QStringLiteral("is missing"));
    result.description = plan.text("description", QString());
    if (result.key.isEmpty() || result.key.contains(u'/'))
        plan.fail(plan.path("key"), QStringLiteral("must be non-empty text without \"/\""));
    return result;
}

DemoAccount readAccount(const Reader &account)
{
    DemoAccount result;
    result.login = account.text("login");
    result.email = account.text("email");
    result.displayName = account.text("display_name", result.login);
    result.passwordHash = account.text("password_hash");
    if (!result.passwordHash.startsWith(QLatin1String("pbkdf2-sha256$")))
        account.fail(account.path("password_hash"),
                     QStringLiteral("must be a hash made with --hash-password (never a password in the clear)"));
    if (const auto limit = account.integer("max_devices", 1, 100))
        result.maxDevices = int(*limit);
    if (const Json *subscription = account.find("subscription")) {
        const Reader reader = account.child(*subscription, "subscription");
        result.subscriptionPlan = reader.text("plan");
        result.subscriptionDays = int(reader.integer("days", 1, 3650).value_or(30));
    }
    return result;
}

DemoNode readNode(const Reader &node)
{
    DemoNode result;
    result.tier = node.text("tier");
    if (result.tier != QLatin1String("free") && result.tier != QLatin1String("premium"))
        node.fail(node.path("tier"), QStringLiteral("must be \"free\" or \"premium\""));
    result.name = node.text("name");
    result.protocol = node.text("protocol");
    const auto port = node.integer("port", 1, 65535);
    if (!port)
        node.fail(node.path("port"), QStringLiteral("is missing"));
    result.port = quint16(*port);
    if (result.protocol == QLatin1String("vmess") || result.protocol == QLatin1String("vless")) {
        result.userId = node.text("id");
        if (QUuid::fromString(result.userId).isNull())
            node.fail(node.path("id"), QStringLiteral("must be a UUID"));
        result.network = node.text("network", QStringLiteral("tcp"));
        if (result.network != QLatin1String("tcp") && result.network != QLatin1String("ws"))
            node.fail(node.path("network"), QStringLiteral("must be \"tcp\" or \"ws\""));
        if (result.network == QLatin1String("ws"))
            result.path = node.text("path", QStringLiteral("/"));
    } else if (result.protocol == QLatin1String("ss")) {
        result.method = node.text("method");
        result.password = node.text("password");
    } else {
        node.fail(node.path("protocol"), QStringLiteral("must be \"vmess\", \"vless\" or \"ss\""));
    }
    return result;
}

DemoPage readPage(const Reader &page)
{
    static const QRegularExpression hostName(
        QStringLiteral(R"(^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$)"));
    DemoPage result;
    result.host = page.text("host");
    if (!hostName.match(result.host).hasMatch())
        page.fail(page.path("host"), QStringLiteral("must be a lower-case host name with a dot"));
    const auto port = page.integer("port", 1, 65535);
    if (!port)
        page.fail(page.path("port"), QStringLiteral("is missing"));
    result.port = quint16(*port);
    return result;
}

} // namespace

const DemoPlan *DemoData::findPlan(const QString &key) const
{
    for (const DemoPlan &plan : plans)
        if (plan.key == key)
            return &plan;
    return nullptr;
}

QList<DemoNode> DemoData::nodesOfTier(const QString &tier) const
{
    QList<DemoNode> result;
    for (const DemoNode &node : nodes)
        if (node.tier == tier)
            result.append(node);
    return result;
}

DemoData parseDemoData(const QByteArray &content, const QString &sourceName)
{
    Json document;
    try {
        document = Json::parse(content.toStdString());
    } catch (const Json::parse_error &error) {
        throw BackendError(QStringLiteral("%1: not JSON (error at byte %2)").arg(sourceName).arg(error.byte));
    }
    const Reader root(document, QString(), sourceName);
    DemoData data;
    if (const Json *settings = root.find("settings")) {
        const Reader reader(*settings, QStringLiteral("settings"), sourceName);
        data.maxDevices = int(reader.integer("max_devices", 1, 100).value_or(data.maxDevices));
        data.tokenTtlDays = int(reader.integer("token_ttl_days", 1, 365).value_or(data.tokenTtlDays));
    }
    const Json &plans = root.array("plans");
    for (size_t i = 0; i < plans.size(); ++i)
        data.plans.append(readPlan(Reader(plans[i], item("plans", i), sourceName)));
    const Json &accounts = root.array("accounts");
    for (size_t i = 0; i < accounts.size(); ++i)
        data.accounts.append(readAccount(Reader(accounts[i], item("accounts", i), sourceName)));
    const Json &nodes = root.array("nodes");
    for (size_t i = 0; i < nodes.size(); ++i)
        data.nodes.append(readNode(Reader(nodes[i], item("nodes", i), sourceName)));
    if (const Json *page = root.find("demo_page"))
        data.page = readPage(Reader(*page, QStringLiteral("demo_page"), sourceName));

    QSet<QString> planKeys;
    for (const DemoPlan &plan : data.plans) {
        if (planKeys.contains(plan.key))
            throw BackendError(QStringLiteral("%1: the plan key \"%2\" appears twice").arg(sourceName, plan.key));
        planKeys.insert(plan.key);
    }
    QSet<quint16> ports;
    for (const DemoNode &node : data.nodes) {
        if (ports.contains(node.port))
            throw BackendError(QStringLiteral("%1: the port %2 is used by two nodes").arg(sourceName).arg(node.port));
        ports.insert(node.port);
    }
    if (ports.contains(data.page.port))
        throw BackendError(
            QStringLiteral("%1: the port %2 is used by a node and the demo page").arg(sourceName).arg(data.page.port));
    return data;
}
