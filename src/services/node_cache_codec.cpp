#include "services/node_cache_codec.h"

#include "common/json.h"

#include <exception>

namespace node_cache_detail {

QList<ProxyNode> readThroughDocument(QByteArrayView utf8)
{
    const Json document = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (document.is_discarded() || !document.is_array())
        return {};
    QList<ProxyNode> nodes;
    nodes.reserve(qsizetype(document.size()));
    try {
        for (const Json &element : document)
            nodes.append(ProxyNode::fromJson(element));
    } catch (const std::exception &) {
        return {};
    }
    return nodes;
}

QByteArray writeThroughDocument(const QList<ProxyNode> &nodes)
{
    Json array = Json::array();
    for (const ProxyNode &node : nodes)
        array.push_back(node.toJson());
    return QByteArray::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace node_cache_detail

QList<ProxyNode> readNodeCache(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return {};
    if (std::optional<QList<ProxyNode>> nodes = node_cache_detail::readDirect(utf8))
        return std::move(*nodes);
    return node_cache_detail::readThroughDocument(utf8);
}

QByteArray writeNodeCache(const QList<ProxyNode> &nodes)
{
    if (std::optional<QByteArray> text = node_cache_detail::writeDirect(nodes))
        return std::move(*text);
    return node_cache_detail::writeThroughDocument(nodes);
}
