#include "share_links.h"

#include <QUrl>
#include <QUuid>

namespace share_links {

namespace {

const char *const loopback = "127.0.0.1";

QString remark(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// The decoded object of a vmess link, also kept as the node object's "raw".
Json vmessObject(const DemoNode &node)
{
    Json object{{"v", "2"},
                {"ps", node.name.toStdString()},
                {"add", loopback},
                {"port", std::to_string(node.port)},
                {"id", node.userId.toStdString()},
                {"aid", "0"},
                {"scy", "auto"},
                {"net", node.network.toStdString()},
                {"type", "none"}};
    if (!node.path.isEmpty())
        object["path"] = node.path.toStdString();
    object["tls"] = "";
    return object;
}

// The query of a vless link, in link order.
QList<std::pair<QString, QString>> vlessQuery(const DemoNode &node)
{
    QList<std::pair<QString, QString>> query{{QStringLiteral("encryption"), QStringLiteral("none")},
                                             {QStringLiteral("security"), QStringLiteral("none")},
                                             {QStringLiteral("type"), node.network}};
    if (!node.path.isEmpty())
        query.append({QStringLiteral("path"), node.path});
    return query;
}

} // namespace

QString linkOf(const DemoNode &node)
{
    if (node.protocol == QLatin1String("vmess"))
        return QStringLiteral("vmess://")
               + QString::fromLatin1(QByteArray::fromStdString(vmessObject(node).dump(-1, ' ', false)).toBase64());
    if (node.protocol == QLatin1String("vless")) {
        QStringList pairs;
        for (const auto &[key, value] : vlessQuery(node))
            pairs.append(key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
        return QStringLiteral("vless://%1@%2:%3?%4#%5")
            .arg(node.userId, QLatin1String(loopback))
            .arg(node.port)
            .arg(pairs.join(u'&'), remark(node.name));
    }
    const QByteArray userInfo = (node.method + u':' + node.password)
                                    .toUtf8()
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("ss://%1@%2:%3#%4")
        .arg(QString::fromLatin1(userInfo), QLatin1String(loopback))
        .arg(node.port)
        .arg(remark(node.name));
}

QString linksOf(const QList<DemoNode> &nodes)
{
    QStringList links;
    for (const DemoNode &node : nodes)
        links.append(linkOf(node));
    return links.join(u'\n');
}

Json nodeObjectOf(const DemoNode &node)
{
    const bool isSs = node.protocol == QLatin1String("ss");
    const bool isVmess = node.protocol == QLatin1String("vmess");
    auto textOrNull = [](const QString &text) { return text.isEmpty() ? Json() : Json(text.toStdString()); };

    Json raw = Json::object();
    if (isVmess) {
        raw = vmessObject(node);
    } else if (!isSs) {
        for (const auto &[key, value] : vlessQuery(node))
            raw[key.toStdString()] = value.toStdString();
    }
    return Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                {"name", node.name.toStdString()},
                {"protocol", node.protocol.toStdString()},
                {"address", loopback},
                {"port", node.port},
                {"userId", (isSs ? node.password : node.userId).toStdString()},
                {"cipher", isSs ? Json(node.method.toStdString()) : isVmess ? Json("auto") : Json()},
                {"alterId", isVmess ? Json(0) : Json()},
                {"network", isSs ? Json() : Json(node.network.toStdString())},
                {"security", isSs ? Json() : Json("none")},
                {"sni", Json()},
                {"path", textOrNull(node.path)},
                {"host", Json()},
                {"flow", Json()},
                {"raw", raw},
                {"latencyMs", Json()},
                {"isPremium", false},
                {"isCustomSubscription", false}};
}

} // namespace share_links
