/*
 * The node row's widgets: a closed drop-down button, an open drop-down that floats over the
 * window, and the row that joins them around one NodeListModel. NodeSelector hands each node list
 * to the model, switches its stacked body between the drop-down and the empty note, and
 * re-resolves the selected node by id so the button paints the listed copy. The first click on the
 * drop-down creates one NodePopup over the top-level window, sharing the same model. The popup
 * reports only row numbers, and the selector turns them back into nodes through the model before
 * emitting nodeChosen or removeRequested.
 */
#include "pages/widgets/node_selector.h"

#include "pages/widgets/badges.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/icons.h"
#include "pages/widgets/node_list.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Vertical padding inside the card above and below the list; it is counted into the card's height
// in open().
constexpr int popupPadding = 6;
// Space between the anchor row and the card, and part of the 12px edge margin sums in open().
constexpr int popupGap = 6;
// Corner radius used for the shadow rings; each ring grows it by its own offset.
constexpr qreal popupRadius = 14;
// The card's height is capped at nine and a half rows: 9.5 * 44 + 2 * 6 = 430px.
constexpr double visibleRows = 9.5;
} // namespace

// --- closed drop-down ---------------------------------------------------

NodeDropDown::NodeDropDown(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("nodeDropDown"));
    setCursor(Qt::PointingHandCursor);
    // The button takes focus only from Tab, not from clicks, which matches the Tab-only focus ring
    // set in focusInEvent.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("选择线路"));
    setMinimumHeight(40);
}

void NodeDropDown::setCurrent(std::optional<ProxyNode> node)
{
    // Told on every state change: a repaint only when something shows differently.
    if (node == current_)
        return;
    current_ = std::move(node);
    update();
}

QString NodeDropDown::currentLabel() const
{
    // No chosen node gives an empty label.
    return current_ ? NodeListModel::label(*current_) : QString();
}

QSize NodeDropDown::sizeHint() const
{
    return {200, 40};
}

void NodeDropDown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // Pressed uses lightGrey, and hover or Tab focus uses the hover colour. Focus gained any other
    // way draws no background.
    if (hovered_ || isDown() || (hasFocus() && keyboardFocus_)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? style::lightGrey : style::hover);
        painter.drawRoundedRect(bounds, 10, 10);
    }
    const qreal chevron = 18;
    // The chevron is an 18px square 6px from the right edge. After it, `right` marks where the
    // label and badges must end, with an 8px gap.
    qreal right = bounds.right() - 6 - chevron;
    paintIcon(painter, Icon::chevronDown, QRectF(right, bounds.center().y() - chevron / 2, chevron, chevron),
              style::secondaryText);
    right -= 8;
    // With no node, only the chevron is drawn.
    if (!current_)
        return;

    // Label first, then the type badge, then the latency badge; the label
    // gives way when space is short.
    const PillLook type = typeBadge(current_->isPremium);
    const std::optional<PillLook> latency = latencyBadge(current_->latencyMs);
    // Without a latency the mark is empty and no mark space is reserved.
    const QString mark = latency ? latencyKindMark(current_->latencyKind) : QString();
    const qreal markWidth = latencyKindMarkWidth(mark);
    // Total badge width: the type pill, plus 6px and the latency pill if there is one, plus 4px
    // and the mark if it has width.
    const qreal badges = pillWidth(type) + (latency ? pillWidth(*latency) + 6 : 0) + (markWidth > 0 ? markWidth + 4 : 0);
    const QFont labelFont = style::font(15, current_->isPremium ? QFont::DemiBold : QFont::Medium);
    const QFontMetrics metrics(labelFont);
    const qreal left = bounds.left() + 8;
    // Width left for the label, never negative. For a 200px button: right = 200 - 6 - 18 - 8 =
    // 168, left = 8, so room = 168 - 8 - badges - 8 = 152 - badges.
    const qreal room = std::max(0.0, right - left - badges - 8);
    const QString label = metrics.elidedText(currentLabel(), Qt::ElideRight, int(room));
    // The badges follow the label's actual text width, not the end of the free space, so they sit
    // right after a short label.
    const qreal labelWidth = std::min(room, qreal(metrics.horizontalAdvance(label)));
    painter.setFont(labelFont);
    painter.setPen(style::text);
    painter.drawText(QRectF(left, bounds.top(), labelWidth + 1, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label);
    qreal x = left + labelWidth + 8;
    const qreal top = bounds.center().y() - pillHeight / 2;
    paintPill(painter, QRectF(x, top, pillWidth(type), pillHeight), type);
    x += pillWidth(type) + 6;
    if (latency) {
        paintPill(painter, QRectF(x, top, pillWidth(*latency), pillHeight), *latency);
        // The mark takes the latency pill's text colour.
        x += pillWidth(*latency) + 4;
        paintLatencyKindMark(painter, QRectF(x, top, markWidth, pillHeight), mark, latency->foreground);
    }
}

void NodeDropDown::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NodeDropDown::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// --- open drop-down -----------------------------------------------------

NodePopup::NodePopup(NodeListModel *model, QWidget *window) : QWidget(window), model_(model)
{
    setObjectName(QStringLiteral("nodePopup"));
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("nodePopupCard"));
    // Lets the style sheet paint the card's background through its object name.
    card_->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(card_);
    layout->setContentsMargins(0, popupPadding, 0, popupPadding);
    list_ = new QListView(card_);
    list_->setObjectName(QStringLiteral("nodeList"));
    // The list shows the selector's own model, so list updates reach an open popup directly.
    list_->setModel(model);
    list_->setItemDelegate(new NodeItemDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(24);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMouseTracking(true);
    // Hover state on the viewport lets the delegate paint the row under the mouse.
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list_);
    connect(list_, &QListView::clicked, this, &NodePopup::choose);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListView::customContextMenuRequested, this, &NodePopup::showContextMenu);
    // The list's key presses pass through eventFilter so Escape and Enter can close or choose.
    list_->installEventFilter(this);
    // Starts hidden; only open() shows it.
    hide();
}

QRect NodePopup::cardGeometry() const
{
    return card_->geometry();
}

void NodePopup::open(const QRect &anchor, int currentRow)
{
    QWidget *window = parentWidget();
    // The popup covers the whole window, so a click outside the card lands in mousePressEvent and
    // closes it.
    setGeometry(window->rect());
    // The wanted height is min(rows, 9.5) * 44 + 12. For example, 4 rows give 188px and 30 rows
    // give 430px.
    const int wanted = int(std::min<double>(model_->rowCount(), visibleRows) * NodeItemDelegate::rowHeight)
                       + 2 * popupPadding;
    // Space below and above the anchor, each keeping a 12px margin from the window edge.
    const int below = window->height() - anchor.bottom() - popupGap - 12;
    const int above = anchor.top() - popupGap - 12;
    int height = wanted;
    int top = anchor.bottom() + popupGap;
    // Placed below unless it doesn't fit there. It flips above when that fits fully or has more
    // room, shrunk to that room; otherwise it stays below, shrunk to the room below. Example:
    // window 600, anchor 344..400, wanted 430 gives below 182 and above 326, so height = 326 and
    // top = 344 - 6 - 326 = 12.
    if (below < wanted) {
        if (above >= wanted || above > below) {
            height = std::min(wanted, above);
            top = anchor.top() - popupGap - height;
        } else {
            height = below;
        }
    }
    // The card is exactly as wide as the anchor and starts at its left edge.
    card_->setGeometry(anchor.left(), top, anchor.width(), height);
    // A row of -1 means nothing is marked: the selection is cleared and the list starts at the
    // top.
    if (currentRow >= 0) {
        const QModelIndex index = model_->index(currentRow);
        list_->setCurrentIndex(index);
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    } else {
        list_->clearSelection();
        list_->scrollToTop();
    }
    show();
    raise();
    // Focus on the list so its key presses reach the event filter.
    list_->setFocus();
}

void NodePopup::close()
{
    // Prevents a second `closed` when the popup is already hidden.
    if (!isVisible())
        return;
    hide();
    Q_EMIT closed();
}

void NodePopup::choose(const QModelIndex &index)
{
    // Rows the model doesn't flag as enabled, such as headers, are ignored.
    if (!(model_->flags(index) & Qt::ItemIsEnabled))
        return;
    // The popup closes before `chosen` is emitted, so listeners get `closed` first.
    close();
    Q_EMIT chosen(index.row());
}

void NodePopup::showContextMenu(const QPoint &position)
{
    const QModelIndex index = list_->indexAt(position);
    // A context menu opens only on enabled rows.
    if (!(model_->flags(index) & Qt::ItemIsEnabled))
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("nodeContextMenu"));
    // A new menu is built per right click and deleted once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr("从剪贴板导入")), &QAction::triggered, this, [this] {
        close();
        Q_EMIT importRequested();
    });
    if (index.data(NodeListModel::ManualImportRole).toBool()) {
        const int row = index.row();
        // The row is captured by value. Unlike import, removal leaves the popup open.
        connect(menu->addAction(tr("删除")), &QAction::triggered, this,
                [this, row] { Q_EMIT removeRequested(row); });
    }
    // The position comes in viewport coordinates, so it is mapped from the viewport, not the list.
    menu->popup(list_->viewport()->mapToGlobal(position));
}

void NodePopup::paintEvent(QPaintEvent *)
{
    // A soft shadow under the card.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(card_->geometry());
    // Eight rings, each widened by i px on every side and shifted 3px down, with alpha from 8 down
    // to 1. Where they overlap near the card they add up darker.
    for (int i = 1; i <= 8; ++i) {
        painter.setBrush(QColor(32, 33, 36, 9 - i));
        painter.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), popupRadius + i, popupRadius + i);
    }
}

void NodePopup::mousePressEvent(QMouseEvent *event)
{
    // Presses inside the card go to the list; only presses outside it close the popup.
    if (!card_->geometry().contains(event->position().toPoint()))
        close();
}

bool NodePopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter on a header is still consumed; choose() ignores it.
            choose(list_->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- the row ------------------------------------------------------------

NodeSelector::NodeSelector(QWidget *parent) : QFrame(parent), model_(new NodeListModel(this))
{
    setObjectName(QStringLiteral("nodeSelector"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(56);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 6, 6);
    layout->setSpacing(6);

    auto *globe = plainLabel(this);
    globe->setObjectName(QStringLiteral("nodeSelectorGlobe"));
    // The icon is rendered at the widget's pixel ratio when that is above 1, and at 2 otherwise.
    globe->setPixmap(iconPixmap(Icon::globe, style::secondaryText, 20, devicePixelRatioF() > 1 ? devicePixelRatioF() : 2));
    globe->setFixedSize(22, 22);
    layout->addWidget(globe);

    body_ = new QStackedWidget(this);
    dropDown_ = new NodeDropDown(body_);
    emptyNote_ = plainLabel(tr("暂无线路，请刷新订阅"), body_);
    emptyNote_->setObjectName(QStringLiteral("noNodesText"));
    emptyNote_->setFont(style::font(14));
    emptyNote_->setStyleSheet(style::labelSheet(style::secondaryText, 8));
    body_->addWidget(dropDown_);
    body_->addWidget(emptyNote_);
    // The note shows until setNodes gives a non-empty list.
    body_->setCurrentWidget(emptyNote_);
    layout->addWidget(body_, 1);

    import_ = new IconButton(Icon::paste, tr("从剪贴板导入"), this);
    import_->setObjectName(QStringLiteral("importClipboardButton"));
    layout->addWidget(import_);

    refresh_ = new IconButton(Icon::refresh, tr("刷新节点"), this);
    refresh_->setObjectName(QStringLiteral("refreshNodesButton"));
    layout->addWidget(refresh_);

    connect(dropDown_, &NodeDropDown::clicked, this, &NodeSelector::openPopup);
    connect(import_, &IconButton::clicked, this, &NodeSelector::importRequested);
    connect(refresh_, &IconButton::clicked, this, &NodeSelector::refreshClicked);
}

void NodeSelector::setNodes(const QList<ProxyNode> &nodes, const LatencyLog &latencies)
{
    model_->setNodes(nodes, latencies);
    // The cast gives both branches of the conditional a common pointer type.
    body_->setCurrentWidget(nodes.isEmpty() ? static_cast<QWidget *>(emptyNote_) : dropDown_);
    // An open popup closes when the list becomes empty.
    if (nodes.isEmpty() && popup_)
        popup_->close();
    // Re-resolved against the new list, so the drop-down shows the new latency or drops a node
    // that is no longer listed.
    showCurrent();
}

void NodeSelector::setSelected(const std::optional<ProxyNode> &selected)
{
    selected_ = selected;
    showCurrent();
}

void NodeSelector::showCurrent()
{
    // The listed node (with its latest latency), not the stale copy.
    dropDown_->setCurrent(selected_ ? model_->node(model_->rowOf(selected_->id)) : std::nullopt);
}

void NodeSelector::setRefreshing(bool refreshing)
{
    // Disabled while busy, so clicks during a refresh are ignored.
    refresh_->setBusy(refreshing);
    refresh_->setEnabled(!refreshing);
}

void NodeSelector::openPopup()
{
    // Created on first use and then reused. It is parented to the top-level window so it can cover
    // all of it.
    if (!popup_) {
        popup_ = new NodePopup(model_, window());
        connect(popup_, &NodePopup::chosen, this, [this](int row) {
            // Rows are turned back into nodes through the model; a row with no node emits nothing.
            if (const std::optional<ProxyNode> node = model_->node(row))
                Q_EMIT nodeChosen(*node);
        });
        connect(popup_, &NodePopup::importRequested, this, &NodeSelector::importRequested);
        connect(popup_, &NodePopup::removeRequested, this, [this](int row) {
            if (const std::optional<ProxyNode> node = model_->node(row))
                Q_EMIT removeRequested(node->id);
        });
    }
    // The anchor is this whole row in window coordinates, so the card spans the row's width, not
    // just the drop-down's.
    const QRect anchor(mapTo(window(), QPoint(0, 0)), size());
    // The marked row is found by the shown node's id, or -1 when nothing is shown.
    popup_->open(anchor, dropDown_->current() ? model_->rowOf(dropDown_->current()->id) : -1);
}

void NodeDropDown::focusInEvent(QFocusEvent *event)
{
    // The focus ring is for keyboard users only.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}
