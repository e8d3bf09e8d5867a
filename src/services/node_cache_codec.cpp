#include "services/node_cache_codec.h"

#include "common/json.h"
#include "common/json_text.h"

#include <exception>

namespace node_cache_detail {

QList<ProxyNode> readThroughDocument(QByteArrayView utf8, qsizetype *refusedTooDeep)
{
    // Each element is parsed on its own, so that one nested too deep (which
    // would exhaust the stack when copied) is refused alone. Its raw
    // parameters may nest as deep as the direct reader takes them, below the
    // node's object and their own.
    const std::optional<std::vector<std::string_view>> elements =
        jsonArrayElements(std::string_view(utf8.data(), size_t(utf8.size())));
    if (!elements)
        return {};
    QList<ProxyNode> nodes;
    nodes.reserve(qsizetype(elements->size()));
    qsizetype tooDeep = 0;
    try {
        for (const std::string_view element : *elements) {
            if (jsonNestsDeeperThan(element, maxJsonNesting + 2)) {
                ++tooDeep;
                continue;
            }
            const Json document = Json::parse(element, nullptr, false);
            if (document.is_discarded())
                return {};
            nodes.append(ProxyNode::fromJson(document));
        }
    } catch (const std::exception &) {
        return {};
    }
    if (refusedTooDeep)
        *refusedTooDeep = tooDeep;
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

QList<ProxyNode> readNodeCache(QByteArrayView utf8, qsizetype *refusedTooDeep)
{
    if (refusedTooDeep)
        *refusedTooDeep = 0;
    if (utf8.isEmpty())
        return {};
    if (std::optional<QList<ProxyNode>> nodes = node_cache_detail::readDirect(utf8))
        return std::move(*nodes);
    return node_cache_detail::readThroughDocument(utf8, refusedTooDeep);
}

QByteArray writeNodeCache(const QList<ProxyNode> &nodes)
{
    if (std::optional<QByteArray> text = node_cache_detail::writeDirect(nodes))
        return std::move(*text);
    return node_cache_detail::writeThroughDocument(nodes);
}
