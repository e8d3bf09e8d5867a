#pragma once

#include "models/node.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// The text form of a node cache: a JSON array of ProxyNode objects, as
// ProxyNode::toJson writes them and ProxyNode::fromJson reads them. Caches of
// 10,000 nodes are common, so both directions go straight between the text
// and the nodes instead of through a JSON document of the whole list; whatever
// the direct way does not handle itself is passed to the document way.

// All nodes of the cache, or none when the text is not a JSON array or any
// element is not an object that ProxyNode::fromJson accepts. A node whose raw
// parameters nest deeper than maxJsonNesting is left out alone;
// `refusedTooDeep`, when given, receives how many were.
QList<ProxyNode> readNodeCache(QByteArrayView utf8, qsizetype *refusedTooDeep = nullptr);

// The compact JSON text of the list, byte for byte what dumping the array of
// the nodes' toJson() gives.
QByteArray writeNodeCache(const QList<ProxyNode> &nodes);

namespace node_cache_detail {

// The direct reader: nothing when the text holds anything it leaves to the
// document way (unknown members, decimal numbers, errors of any kind).
std::optional<QList<ProxyNode>> readDirect(QByteArrayView utf8);
// The document way: nlohmann's parser and ProxyNode::fromJson, element by
// element.
QList<ProxyNode> readThroughDocument(QByteArrayView utf8, qsizetype *refusedTooDeep = nullptr);

// The direct writer: nothing for values it leaves to the document way
// (invalid UTF-8, binary values).
std::optional<QByteArray> writeDirect(const QList<ProxyNode> &nodes);
QByteArray writeThroughDocument(const QList<ProxyNode> &nodes);

} // namespace node_cache_detail
