#pragma once

#include "backend_errors.h"
#include "demo_data.h"

#include <QList>
#include <QString>

// How the nodes reach the client: as share links (vmess://, vless://, ss://)
// or as node objects in the client's JSON form of a node.
namespace share_links {

QString linkOf(const DemoNode &node);
// One link per line, "\n" between them.
QString linksOf(const QList<DemoNode> &nodes);
// The 18-member node object, with a fresh id as a parsed link would get.
Json nodeObjectOf(const DemoNode &node);

} // namespace share_links
