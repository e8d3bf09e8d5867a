#pragma once

#include "models/latency_log.h"
#include "models/node.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>
#include <QTimer>

#include <optional>

// The node drop-down's entries: per group (premium, custom subscription,
// imported by hand, free, chosen by the nodes' flags) a header that cannot be chosen, then the
// group's nodes in list order. Groups without nodes are left out.
class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1,
        NodeIdRole,
        PremiumRole,
        TypeBadgeRole,
        LatencyTextRole,
        LatencyColorRole,
        // True for a node of the hand-imported group, the only ones that can be removed.
        ManualImportRole,
        // "URL" when the latency shown was measured through the core.
        LatencyKindRole,
    };

    explicit NodeListModel(QObject *parent = nullptr);

    // A list that differs only in latencies (or names) updates those rows in
    // place; any other change rebuilds the entries. `latencies` are results
    // newer than the list's own: each lands on the rows of its node id (a
    // continued log costs only its new entries).
    void setNodes(const QList<ProxyNode> &nodes, const LatencyLog &latencies = {});

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The node of a row, with its latest latency; nothing for a header.
    std::optional<ProxyNode> node(int row) const;
    // The row of the first node with this id, or -1.
    int rowOf(const QString &id) const;

    // What a node is listed as: its name, or "protocol address:port".
    static QString label(const ProxyNode &node);

private:
    struct Entry {
        int node = -1; // index into nodes_, -1 for a header
        QString header;
    };
    struct Measure {
        std::optional<int> latencyMs;
        LatencyKind kind = LatencyKind::tcp;
        LatencyFailure failure = LatencyFailure::none;
        bool operator==(const Measure &) const = default;
    };
    static Measure measureOf(const ProxyNode &node) { return {node.latencyMs, node.latencyKind, node.latencyFailure}; }
    void takeList(const QList<ProxyNode> &nodes);
    void rebuild(const QList<ProxyNode> &nodes);
    void indexIds();
    void takeLatencies(const LatencyLog &latencies);
    void restoreListedLatencies();
    // Rows changed together are repainted together, at most once a frame.
    void markChanged(int row);
    void flushChanges();

    QList<ProxyNode> nodes_; // as given: shared, never copied for a result
    QList<Measure> latencies_; // nodes_ index -> latency with `taken_` applied
    LatencyLog taken_;
    QList<Entry> entries_;
    QList<int> rowOfNode_; // nodes_ index -> row
    QHash<QString, int> firstOfId_; // id -> nodes_ index of its first node
    QList<int> nextOfId_; // nodes_ index -> the next index with the same id, or -1
    int firstChanged_ = -1;
    int lastChanged_ = -1;
    QTimer repaint_;
};

// Paints the entries: headers as small grey text, nodes as a type badge, the
// label and a latency badge.
class NodeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
