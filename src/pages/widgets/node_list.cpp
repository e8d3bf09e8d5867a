#include "pages/widgets/node_list.h"

#include "pages/widgets/badges.h"
#include "pages/widgets/style.h"

#include <QPainter>

#include <algorithm>
#include <utility>

NodeListModel::NodeListModel(QObject *parent) : QAbstractListModel(parent)
{
    repaint_.setSingleShot(true);
    repaint_.setInterval(16);
    connect(&repaint_, &QTimer::timeout, this, &NodeListModel::flushChanges);
}

QString NodeListModel::label(const ProxyNode &node)
{
    if (!node.name.isEmpty())
        return node.name;
    return node.protocol + u' ' + node.address + u':' + QString::number(node.port);
}

void NodeListModel::setNodes(const QList<ProxyNode> &nodes, const LatencyLog &latencies)
{
    if (!nodes.isSharedWith(nodes_))
        takeList(nodes);
    takeLatencies(latencies);
}

void NodeListModel::takeList(const QList<ProxyNode> &nodes)
{
    taken_ = {};
    bool sameNodes = nodes.size() == nodes_.size();
    for (qsizetype i = 0; sameNodes && i < nodes.size(); ++i)
        sameNodes = nodes[i].id == nodes_.at(i).id && nodes[i].isPremium == nodes_.at(i).isPremium
                    && nodes[i].isCustomSubscription == nodes_.at(i).isCustomSubscription
                    && nodes[i].isManualImport == nodes_.at(i).isManualImport;
    if (!sameNodes) {
        rebuild(nodes);
        return;
    }
    const QList<ProxyNode> previous = std::exchange(nodes_, nodes);
    for (qsizetype i = 0; i < nodes_.size(); ++i) {
        if (measureOf(nodes_.at(i)) != latencies_[i] || nodes_.at(i).name != previous[i].name) {
            latencies_[i] = measureOf(nodes_.at(i));
            markChanged(rowOfNode_[i]);
        }
    }
}

void NodeListModel::takeLatencies(const LatencyLog &latencies)
{
    qsizetype from = taken_.size();
    if (!latencies.continues(taken_)) {
        restoreListedLatencies();
        from = 0;
    }
    for (qsizetype i = from; i < latencies.size(); ++i) {
        const LatencyLog::Entry &result = latencies[i];
        for (int n = firstOfId_.value(result.nodeId, -1); n >= 0; n = nextOfId_[n]) {
            const Measure measure{result.latencyMs, result.kind, result.failure};
            if (latencies_[n] != measure) {
                latencies_[n] = measure;
                markChanged(rowOfNode_[n]);
            }
        }
    }
    taken_ = latencies;
}

// Back to the latencies of the list itself, from before any results.
void NodeListModel::restoreListedLatencies()
{
    if (taken_.isEmpty())
        return;
    for (qsizetype i = 0; i < nodes_.size(); ++i) {
        if (latencies_[i] != measureOf(nodes_.at(i))) {
            latencies_[i] = measureOf(nodes_.at(i));
            markChanged(rowOfNode_[i]);
        }
    }
}

void NodeListModel::markChanged(int row)
{
    firstChanged_ = firstChanged_ < 0 ? row : std::min(firstChanged_, row);
    lastChanged_ = std::max(lastChanged_, row);
    if (!repaint_.isActive())
        repaint_.start();
}

void NodeListModel::flushChanges()
{
    if (firstChanged_ < 0)
        return;
    const QModelIndex first = index(firstChanged_);
    const QModelIndex last = index(lastChanged_);
    firstChanged_ = lastChanged_ = -1;
    Q_EMIT dataChanged(first, last);
}

void NodeListModel::rebuild(const QList<ProxyNode> &nodes)
{
    beginResetModel();
    repaint_.stop();
    firstChanged_ = lastChanged_ = -1;
    nodes_ = nodes;
    latencies_.clear();
    latencies_.reserve(nodes.size());
    for (const ProxyNode &node : nodes)
        latencies_.append(measureOf(node));
    entries_.clear();
    rowOfNode_ = QList<int>(nodes.size(), -1);
    const auto addGroup = [&](const QString &title, auto belongs) {
        QList<int> members;
        for (qsizetype i = 0; i < nodes_.size(); ++i)
            if (belongs(nodes_.at(i)))
                members.append(int(i));
        if (members.isEmpty())
            return;
        entries_.append(Entry{-1, title + QStringLiteral(" · ") + QString::number(members.size())});
        for (int member : members) {
            rowOfNode_[member] = int(entries_.size());
            entries_.append(Entry{member, {}});
        }
    };
    addGroup(tr("付费线路"), [](const ProxyNode &n) { return n.isPremium; });
    addGroup(tr("自定义订阅"), [](const ProxyNode &n) { return !n.isPremium && n.isCustomSubscription; });
    addGroup(tr("手动导入"), [](const ProxyNode &n) {
        return !n.isPremium && !n.isCustomSubscription && n.isManualImport;
    });
    addGroup(tr("免费内置"), [](const ProxyNode &n) {
        return !n.isPremium && !n.isCustomSubscription && !n.isManualImport;
    });
    indexIds();
    endResetModel();
}

void NodeListModel::indexIds()
{
    firstOfId_.clear();
    firstOfId_.reserve(nodes_.size());
    nextOfId_ = QList<int>(nodes_.size(), -1);
    for (qsizetype i = nodes_.size() - 1; i >= 0; --i) {
        const auto later = firstOfId_.constFind(nodes_.at(i).id);
        if (later != firstOfId_.cend())
            nextOfId_[i] = *later;
        firstOfId_.insert(nodes_.at(i).id, int(i));
    }
}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(entries_.size());
}

std::optional<ProxyNode> NodeListModel::node(int row) const
{
    if (row < 0 || row >= entries_.size() || entries_[row].node < 0)
        return std::nullopt;
    const int at = entries_[row].node;
    return nodes_.at(at).copyWith({.latencyMs = latencies_[at].latencyMs,
                                   .latencyKind = latencies_[at].kind,
                                   .latencyFailure = latencies_[at].failure});
}

int NodeListModel::rowOf(const QString &id) const
{
    const int first = firstOfId_.value(id, -1);
    return first < 0 ? -1 : rowOfNode_[first];
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const Entry &entry = entries_[index.row()];
    const ProxyNode *node = entry.node >= 0 ? &nodes_[entry.node] : nullptr;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node ? label(*node) : entry.header;
    case IsHeaderRole:
        return node == nullptr;
    case NodeIdRole:
        return node ? node->id : QVariant();
    case PremiumRole:
        return node && node->isPremium;
    case ManualImportRole:
        return node && node->isManualImport;
    case TypeBadgeRole:
        return node ? typeBadge(node->isPremium).text : QVariant();
    case LatencyTextRole:
        if (node)
            if (const auto badge = latencyBadge(latencies_[entry.node].latencyMs))
                return badge->text;
        return {};
    case LatencyKindRole:
        if (node && latencies_[entry.node].latencyMs)
            if (const QString mark = latencyKindMark(latencies_[entry.node].kind); !mark.isEmpty())
                return mark;
        return {};
    case Qt::ToolTipRole:
        if (node && latencies_[entry.node].latencyMs == -1)
            if (const QString why = latencyFailureText(latencies_[entry.node].failure); !why.isEmpty())
                return why;
        return {};
    case LatencyColorRole:
        if (node)
            if (const auto badge = latencyBadge(latencies_[entry.node].latencyMs))
                return badge->foreground;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags NodeListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= entries_.size() || entries_[index.row()].node < 0)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QSize NodeItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {200, rowHeight};
}

void NodeItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(6, 2, -6, -2);
    if (index.data(NodeListModel::IsHeaderRole).toBool()) {
        if (index.row() > 0) {
            painter->setPen(QPen(style::divider, 1));
            painter->drawLine(QPointF(row.left() + 8, option.rect.top() + 6.5),
                              QPointF(row.right() - 8, option.rect.top() + 6.5));
        }
        painter->setPen(style::mutedText);
        painter->setFont(style::font(12, QFont::Medium));
        painter->drawText(row.adjusted(10, 10, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }

    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? style::alpha(style::seed, 0.09) : style::hover);
        painter->drawRoundedRect(row, 10, 10);
    }
    const bool premium = index.data(NodeListModel::PremiumRole).toBool();
    const PillLook type = typeBadge(premium);
    qreal x = row.left() + 10;
    const qreal pillTop = row.center().y() - pillHeight / 2;
    const qreal typeWidth = pillWidth(type);
    paintPill(*painter, QRectF(x, pillTop, typeWidth, pillHeight), type);
    x += typeWidth + 10;

    qreal right = row.right() - 10;
    const QVariant latencyText = index.data(NodeListModel::LatencyTextRole);
    if (latencyText.isValid()) {
        const QColor color = index.data(NodeListModel::LatencyColorRole).value<QColor>();
        const PillLook latency{latencyText.toString(), color, style::alpha(color, 0.12), std::nullopt};
        const qreal width = pillWidth(latency);
        paintPill(*painter, QRectF(right - width, pillTop, width, pillHeight), latency);
        right -= width + 10;
        const QString mark = index.data(NodeListModel::LatencyKindRole).toString();
        if (const qreal markWidth = latencyKindMarkWidth(mark); markWidth > 0) {
            paintLatencyKindMark(*painter, QRectF(right + 6 - markWidth, pillTop, markWidth, pillHeight), mark, color);
            right -= markWidth;
        }
    }
    const QFont labelFont = style::font(14, premium ? QFont::DemiBold : QFont::Normal);
    painter->setFont(labelFont);
    painter->setPen(selected ? style::seed : style::text);
    const QRectF labelRect(x, row.top(), std::max(0.0, right - x), row.height());
    const QString label = QFontMetrics(labelFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                              int(labelRect.width()));
    painter->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, label);
    painter->restore();
}
