/*
 * Implements the payment dialog around a shared Session that keeps the order number, the last
 * known status, the tick count and the last query error. The coroutines poll, queryAtOnce,
 * cancelOrder and finishPaid take the Session by shared_ptr. The Session reaches the dialog and
 * the page only through QPointers, so a query that finishes after either is gone updates nothing
 * on screen. The poll timer starts on show, and each timeout runs tick, which starts a detached
 * poll. Every query result updates the Session and then render, which rewrites the status line and
 * the slow-payment hint.
 */
#include "pages/payment_dialog.h"

#include "common/async.h"
#include "common/console.h"
#include "common/errors.h"
#include "i18n/user_message.h"
#include "pages/plan_page.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/qr_code_view.h"
#include "pages/widgets/style.h"
#include "controllers/account_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

namespace {

// With cardPadding on both sides, the dialog width passed to OverlayDialog is 280 + 2 × 24 = 328.
constexpr int contentWidth = 280;
constexpr int cardPadding = 24;
// 30 polls: at least 90 seconds of waiting at the usual interval.
constexpr int slowPaymentPolls = 30;

// Makes a word-wrapping label with an object name, a font and a colour style sheet, all in one
// call.
QLabel *label(const QString &text, const QString &name, int pixelSize, QFont::Weight weight, const QColor &color,
              QWidget *parent)
{
    auto *made = plainLabel(text, parent);
    made->setObjectName(name);
    made->setFont(style::font(pixelSize, weight));
    made->setStyleSheet(style::labelSheet(color));
    made->setWordWrap(true);
    return made;
}

// A scroll area as tall as its content, so the dialog's card takes the
// content's height (also when a line appears) and scrolls only when the
// window is shorter.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Adds twice the frame width on each axis to the content's hint. With the NoFrame shape set in
    // the constructor, this adds 0.
    QSize sizeHint() const override
    {
        return widget() ? widget()->sizeHint() + QSize(2 * frameWidth(), 2 * frameWidth()) : QScrollArea::sizeHint();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // QScrollArea installs itself as an event filter on its widget. A LayoutRequest from the
        // content, for example when slowHint_ becomes visible, therefore arrives here.
        // updateGeometry then makes the card's layout ask sizeHint again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

// The dialog owns the Session through a shared_ptr, and every coroutine and button lambda copies
// that pointer. The Session therefore stays valid until the last query in flight has finished.
struct PaymentDialog::Session {
    explicit Session(AccountController &account) : account(account) {}

    AccountController &account;
    QPointer<PlanPage> screen;
    QPointer<PaymentDialog> dialog;
    QString orderNo;

    // Only stop() sets this flag and nothing clears it, so once a session has stopped, tick never
    // starts another poll.
    bool stopped = false;
    // Only tick increments this count; "我已支付" queries do not change it.
    int pollCount = 0;
    QString status;
    // A failed query sets this and a successful one clears it; render chooses between the error
    // line and the waiting line by whether it holds a value.
    std::optional<Message> lastError;
    // Keeps finishPaid to one run per order when both a tick and "我已支付" report the payment.
    bool paymentSeen = false;

    bool dialogShown() const { return dialog && dialog->isOpen(); }
    void rerender()
    {
        if (dialogShown())
            dialog->render();
    }
    void close()
    {
        if (dialogShown())
            dialog->done(0);
    }
    void stop()
    {
        stopped = true;
        // If the dialog is gone, its child timer is gone with it, so only the flag is set.
        if (dialog)
            dialog->pollTimer_->stop();
    }
    void toast(const QString &message, bool isError = false)
    {
        // PlanPage::_toast also drops messages once the page has finished.
        if (screen)
            screen->_toast(message, isError);
    }
};

namespace {

using Session = PaymentDialog::Session;

// Polling ends, the dialog closes and the account's subscription is
// reloaded, once per order however many queries report the payment.
QCoro::Task<void> finishPaid(std::shared_ptr<Session> session)
{
    // Stops first so no further ticks start, even on the duplicate call that returns just below.
    session->stop();
    if (session->paymentSeen)
        co_return;
    session->paymentSeen = true;
    session->close();
    session->toast(PaymentDialog::tr("支付成功"));
    try {
        // A failed subscription refresh is only logged; the dialog has already closed and the
        // success toast has already been shown.
        co_await session->account.refreshAfterPayment();
    } catch (...) {
        consoleLine(QStringLiteral("[plan] 支付后刷新订阅失败: ") + errorText(std::current_exception()));
    }
}

// Asks the backend for the order and keeps what it says: the status, or the
// failure's text. Nothing when the query failed.
QCoro::Task<std::optional<Order>> queryOrder(std::shared_ptr<Session> session)
{
    std::optional<Order> order;
    std::exception_ptr failure;
    try {
        order = co_await session->account.order(session->orderNo);
    } catch (...) {
        failure = std::current_exception();
    }
    // On failure the status keeps its last known value and lastError takes the message. Callers
    // read lastError right after getting nullopt.
    if (failure) {
        session->lastError = errorMessage(failure);
        co_return std::nullopt;
    }
    // A successful query replaces the status and clears any earlier error, so the status line goes
    // back to the waiting text.
    session->status = order->status;
    session->lastError.reset();
    co_return order;
}

// The count comes from tick at launch time, so the log shows the tick number even if later ticks
// increment pollCount while this query waits.
QCoro::Task<void> poll(std::shared_ptr<Session> session, int count)
{
    const std::optional<Order> order = co_await queryOrder(session);
    if (!order) {
        // This dereference is valid because queryOrder always sets lastError before returning
        // nullopt.
        consoleLine(QStringLiteral("[plan] poll #%1 error=%2").arg(count).arg(session->lastError->sourceText()));
        session->rerender();
        co_return;
    }
    consoleLine(QStringLiteral("[plan] poll #%1 order=%2 status=%3").arg(count).arg(session->orderNo, order->status));
    if (order->isPaid()) {
        co_await finishPaid(session);
        co_return;
    }
    session->rerender();
}

// Does the same query as poll, but also reports the result as a toast and leaves pollCount
// unchanged.
QCoro::Task<void> queryAtOnce(std::shared_ptr<Session> session)
{
    const std::optional<Order> order = co_await queryOrder(session);
    if (!order) {
        session->rerender();
        session->toast(PaymentDialog::tr("查询失败: %1").arg(session->lastError->text()), true);
        co_return;
    }
    if (order->isPaid()) {
        co_await finishPaid(session);
        co_return;
    }
    session->rerender();
    session->toast(PaymentDialog::tr("当前订单状态: %1").arg(order->status));
}

QCoro::Task<void> cancelOrder(std::shared_ptr<Session> session)
{
    // Stopping before the backend call keeps ticks from querying an order that is being cancelled.
    session->stop();
    try {
        co_await session->account.cancelOrder(session->orderNo);
    } catch (...) {
        // The dialog closes whatever the backend says.
    }
    session->close();
}

} // namespace

PaymentDialog::PaymentDialog(PlanPage *screen, AccountController &account, const Purchase &purchase,
                             std::chrono::milliseconds pollInterval)
    : OverlayDialog(screen, contentWidth + 2 * cardPadding), session_(std::make_shared<Session>(account))
{
    setObjectName(QStringLiteral("paymentDialog"));
    // A payment in progress must not be lost to a stray click or key: only
    // "取消" (or a seen payment) closes it.
    setClosesOnScrimClick(false);
    setClosesOnEscape(false);
    session_->screen = screen;
    session_->dialog = this;
    session_->orderNo = purchase.order.orderNo;
    session_->status = purchase.order.status;

    // The timer is a child of the dialog and is not started here; showEvent starts it.
    pollTimer_ = new QTimer(this);
    pollTimer_->setObjectName(QStringLiteral("pollTimer"));
    pollTimer_->setInterval(pollInterval);
    connect(pollTimer_, &QTimer::timeout, this, &PaymentDialog::tick);
    // Closing by any path ends the polling; only "取消" cancels the order.
    connect(this, &OverlayDialog::finished, pollTimer_, &QTimer::stop);

    QVBoxLayout *card = cardLayout();
    // The card has no horizontal margin, so the scroll area spans the full width. The title, the
    // column and the button row each add their own 24 px side margins.
    card->setContentsMargins(0, cardPadding, 0, 20);
    card->setSpacing(16);

    auto *title = label(tr("微信扫码支付 · %1").arg(purchase.plan.label), QStringLiteral("paymentTitle"), 18,
                        QFont::Bold, style::text, this->card());
    title->setContentsMargins(cardPadding, 0, cardPadding, 0);
    card->addWidget(title);

    auto *scroll = new FittingScrollArea(this->card());
    // Content width follows the viewport and the horizontal bar is off, so long texts wrap instead
    // of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(cardPadding, 0, cardPadding, 0);
    column->setSpacing(8);

    auto *orderLine = label(tr("订单号: %1").arg(purchase.order.orderNo), QStringLiteral("orderLine"), 13,
                            QFont::Normal, style::secondaryText, content);
    // The order number can be selected with the mouse for copying.
    orderLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(orderLine);
    column->addWidget(label(tr("金额: ¥%1").arg(numberText(purchase.order.amount)), QStringLiteral("amountLine"),
                            16, QFont::Bold, style::text, content));
    column->addSpacing(6);

    auto *qr = new QrCodeView(content);
    qr->setText(purchase.paymentLink);
    column->addWidget(qr, 0, Qt::AlignHCenter);

    auto *hint = label(tr("请使用微信扫一扫完成支付"), QStringLiteral("payHint"), 13, QFont::Normal,
                       style::secondaryText, content);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addSpacing(2);

    status_ = plainLabel(content);
    status_->setObjectName(QStringLiteral("pollStatus"));
    status_->setFont(style::font(13, QFont::Medium));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    column->addWidget(status_);

    slowHint_ = label(tr("等待支付时间较长，如已完成付款请稍后"), QStringLiteral("slowPaymentHint"), 13,
                      QFont::Normal, style::orange, content);
    slowHint_->setAlignment(Qt::AlignCenter);
    column->addWidget(slowHint_);
    scroll->setWidget(content);
    // Stretch factor 1 gives the scroll area any spare card height, so the button row stays at the
    // bottom.
    card->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(cardPadding, 0, cardPadding, 0);
    actions->setSpacing(8);
    actions->addStretch();
    auto *cancel = new QPushButton(tr("取消"), this->card());
    cancel->setObjectName(QStringLiteral("cancelPaymentButton"));
    cancel->setProperty("variant", QStringLiteral("neutral"));
    auto *paid = new QPushButton(tr("我已支付"), this->card());
    paid->setObjectName(QStringLiteral("paidButton"));
    paid->setProperty("variant", QStringLiteral("green"));
    for (QPushButton *button : {cancel, paid}) {
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    card->addLayout(actions);

    // The lambdas capture a copy of the shared_ptr, not this, so the coroutines keep the Session
    // alive.
    connect(cancel, &QPushButton::clicked, this,
            [session = session_] { startWithoutWaiting(cancelOrder(session), QStringLiteral("取消订单")); });
    connect(paid, &QPushButton::clicked, this,
            [session = session_] { startWithoutWaiting(queryAtOnce(session), QStringLiteral("查询订单")); });
    // The first render shows 0 queries and the status from the purchase before any tick has run.
    render();
}

PaymentDialog::~PaymentDialog() = default;

void PaymentDialog::showEvent(QShowEvent *event)
{
    OverlayDialog::showEvent(event);
    // The first tick comes one interval after the dialog opens.
    if (!pollTimer_->isActive() && !session_->stopped && isOpen())
        pollTimer_->start();
}

void PaymentDialog::tick()
{
    if (session_->stopped)
        return;
    // Incrementing before launching means the poll started at the 30th timeout logs #30, and
    // render can show the slow hint from that point.
    const int count = ++session_->pollCount;
    startWithoutWaiting(poll(session_, count), QStringLiteral("查询订单"));
}

void PaymentDialog::render()
{
    const Session &session = *session_;
    const bool failed = session.lastError.has_value();
    // For example, with an error and pollCount 4 the line reads "查询失败 #4 · " plus the message
    // text. Otherwise %n picks the plural form for the count, followed by the status.
    status_->setText(failed ? tr("查询失败 #%1 · %2").arg(session.pollCount).arg(session.lastError->text())
                            : tr("等待支付中 · 已查询 %n 次 · 状态: %1", nullptr, session.pollCount).arg(session.status));
    // The band's colours follow the property: polished anew only when it changes.
    if (status_->property("failed").toBool() != failed || !status_->property("failed").isValid()) {
        status_->setProperty("failed", failed);
        status_->style()->unpolish(status_);
        status_->style()->polish(status_);
    }
    // Shows the hint from the 30th tick while the status is exactly "pending"; at the default 3000
    // ms interval that is at least 90 s. A failed query keeps the last status, so the hint can
    // stay visible during errors.
    slowHint_->setVisible(session.pollCount >= slowPaymentPolls && session.status == QLatin1String("pending"));
}
