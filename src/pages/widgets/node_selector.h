#pragma once

#include "models/latency_log.h"
#include "models/node.h"

#include <QAbstractButton>
#include <QFrame>
#include <QList>

#include <optional>

class IconButton;
class NodeListModel;
class QLabel;
class QListView;
class QStackedWidget;

// The closed drop-down: the chosen node's label, its type badge and its
// latency badge, then a chevron.
class NodeDropDown : public QAbstractButton {
    Q_OBJECT
public:
    explicit NodeDropDown(QWidget *parent = nullptr);
    void setCurrent(std::optional<ProxyNode> node);
    const std::optional<ProxyNode> &current() const { return current_; }
    // What the closed drop-down shows as the node's label ("" for no choice).
    QString currentLabel() const;
    QSize sizeHint() const override;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool keyboardFocus_ = false;
    std::optional<ProxyNode> current_;
    bool hovered_ = false;
};

// The open drop-down: a card floating over the window with the node list.
// A click outside it, or Escape, closes it. A right click on a node offers
// the import from the clipboard and, for an imported node, its removal.
class NodePopup : public QWidget {
    Q_OBJECT
public:
    NodePopup(NodeListModel *model, QWidget *window);

    // Opens under (or, without room, over) `anchor`, given in window
    // coordinates, with the row `currentRow` marked and in view.
    void open(const QRect &anchor, int currentRow);
    void close();
    QListView *list() const { return list_; }
    QRect cardGeometry() const;

Q_SIGNALS:
    void chosen(int row);
    void closed();
    void importRequested();
    void removeRequested(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(const QModelIndex &index);
    void showContextMenu(const QPoint &position);

    NodeListModel *model_;
    QFrame *card_;
    QListView *list_;
};

// A white rounded row: a globe, the node drop-down (or a note when there
// are no nodes), the import from the clipboard and the refresh button.
class NodeSelector : public QFrame {
    Q_OBJECT
public:
    explicit NodeSelector(QWidget *parent = nullptr);

    // `latencies`: results newer than the nodes' own (see NodeListModel).
    void setNodes(const QList<ProxyNode> &nodes, const LatencyLog &latencies = {});
    // The drop-down shows `selected` only when the list holds a node with its id.
    void setSelected(const std::optional<ProxyNode> &selected);
    void setRefreshing(bool refreshing);

    NodeListModel *model() const { return model_; }
    NodeDropDown *dropDown() const { return dropDown_; }
    NodePopup *popup() const { return popup_; }
    void openPopup();

Q_SIGNALS:
    void nodeChosen(const ProxyNode &node);
    void refreshClicked();
    void importRequested();
    void removeRequested(const QString &nodeId);

private:
    void showCurrent();

    NodeListModel *model_;
    NodeDropDown *dropDown_;
    QLabel *emptyNote_;
    QStackedWidget *body_;
    IconButton *import_;
    IconButton *refresh_;
    NodePopup *popup_ = nullptr;
    std::optional<ProxyNode> selected_;
};
