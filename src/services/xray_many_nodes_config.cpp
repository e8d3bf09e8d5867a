/*
 * Builds the real delay test's core document from the routes. For each route whose node the
 * builder accepts, it adds a loopback SOCKS inbound, that node's outbound and one rule joining the
 * two, all sharing one numbered tag. A blackhole outbound comes before all of them.
 */
#include "services/xray_config_builder.h"

#include "common/json.h"

namespace {

// One loopback SOCKS inbound of the real delay test.
Json probeInbound(const QString &tag, quint16 port)
{
    Json inbound = Json::object();
    inbound["tag"] = toJsonString(tag);
    inbound["port"] = port;
    inbound["listen"] = "127.0.0.1";
    inbound["protocol"] = "socks";
    inbound["settings"] = {{"auth", "noauth"}, {"udp", false}};
    return inbound;
}

// Sends everything that arrives at the inbound tagged `inboundTag` to the outbound tagged
// `outboundTag`.
Json routeRule(const QString &inboundTag, const QString &outboundTag)
{
    Json rule = Json::object();
    rule["type"] = "field";
    rule["inboundTag"] = Json::array({toJsonString(inboundTag)});
    rule["outboundTag"] = toJsonString(outboundTag);
    return rule;
}

} // namespace

Json xray_config::manyNodesConfig(const QList<ProbeRoute> &routes, QList<qsizetype> &rejected)
{
    Json inbounds = Json::array();
    // Whatever no rule names goes nowhere.
    Json outbounds = Json::array({Json{{"tag", "block"}, {"protocol", "blackhole"}}});
    Json rules = Json::array();
    // Counts accepted routes only, so tags stay consecutive past a rejected node: with routes 0, 1
    // and 2 and route 1 rejected, routes 0 and 2 get in-0/out-0 and in-1/out-1.
    qsizetype taken = 0;
    for (qsizetype i = 0; i < routes.size(); ++i) {
        Json outbound;
        try {
            outbound = nodeOutbound(*routes[i].node);
        } catch (...) { // whatever a node's stored parameters make the builder throw
            // The index appended is the route's position in `routes`, not the tag counter; nothing
            // is built for that route, so its port gets no inbound.
            rejected.append(i);
            continue;
        }
        const QString index = QString::number(taken++);
        const QString inboundTag = QStringLiteral("in-") + index;
        const QString outboundTag = QStringLiteral("out-") + index;
        outbound["tag"] = toJsonString(outboundTag);
        outbounds.push_back(std::move(outbound));
        inbounds.push_back(probeInbound(inboundTag, routes[i].inboundPort));
        rules.push_back(routeRule(inboundTag, outboundTag));
    }
    Json config = Json::object();
    config["log"] = {{"loglevel", "warning"}};
    config["inbounds"] = std::move(inbounds);
    config["outbounds"] = std::move(outbounds);
    // AsIs leaves domains unresolved for routing; the rules match on inbound tags alone.
    config["routing"] = {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
    return config;
}
