#include "server_configs.h"

#include "data_folder.h"

#include <QDir>

namespace server_configs {

Json v2rayConfig(const QList<DemoNode> &nodes)
{
    Json inbounds = Json::array();
    for (const DemoNode &node : nodes) {
        Json inbound{{"tag", (node.protocol + u'-' + QString::number(node.port)).toStdString()},
                     {"listen", "127.0.0.1"},
                     {"port", node.port},
                     {"protocol", node.protocol.toStdString()}};
        if (node.protocol == QLatin1String("vmess"))
            inbound["settings"] = {{"clients", {{{"id", node.userId.toStdString()}, {"alterId", 0}}}}};
        else if (node.protocol == QLatin1String("vless"))
            inbound["settings"] = {{"clients", {{{"id", node.userId.toStdString()}}}}, {"decryption", "none"}};
        else
            continue;
        Json stream{{"network", node.network.toStdString()}};
        if (node.network == QLatin1String("ws"))
            stream["wsSettings"] = {{"path", node.path.toStdString()}};
        inbound["streamSettings"] = stream;
        inbounds.push_back(inbound);
    }
    if (inbounds.empty())
        return Json();
    return Json{{"log", {{"loglevel", "warning"}}},
                {"inbounds", inbounds},
                {"outbounds", {{{"protocol", "freedom"}, {"settings", Json::object()}}}}};
}

Json shadowsocksConfig(const DemoNode &node)
{
    return Json{{"server", "127.0.0.1"},
                {"server_port", node.port},
                {"password", node.password.toStdString()},
                {"method", node.method.toStdString()},
                {"mode", "tcp_and_udp"},
                {"timeout", 300}};
}

QByteArray hostsFile(const DemoPage &page)
{
    QByteArray hosts = "127.0.0.1 localhost\n::1 localhost\n";
    if (page.port != 0)
        hosts += "127.0.0.1 " + page.host.toLatin1() + '\n';
    return hosts;
}

QList<WrittenConfig> writeAll(const DemoData &data, const QString &folder)
{
    data_folder::ensureFolder(folder);
    const QDir dir(folder);
    data_folder::writePrivateFile(dir.filePath(QStringLiteral("hosts")), hostsFile(data.page));
    QList<WrittenConfig> written;
    const Json v2ray = v2rayConfig(data.nodes);
    if (!v2ray.is_null()) {
        WrittenConfig config{QStringLiteral("v2ray-server.json"), {}};
        for (const Json &inbound : v2ray.at("inbounds"))
            config.ports.append(inbound.at("port").get<quint16>());
        data_folder::writePrivateFile(dir.filePath(config.fileName), QByteArray::fromStdString(v2ray.dump(2, ' ', false)));
        written.append(config);
    }
    for (const DemoNode &node : data.nodes) {
        if (node.protocol != QLatin1String("ss"))
            continue;
        WrittenConfig config{QStringLiteral("ss-server-%1.json").arg(node.port), {node.port}};
        data_folder::writePrivateFile(dir.filePath(config.fileName),
                                      QByteArray::fromStdString(shadowsocksConfig(node).dump(2, ' ', false)));
        written.append(config);
    }
    return written;
}

} // namespace server_configs
