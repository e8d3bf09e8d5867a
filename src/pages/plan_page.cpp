/*
 * Builds the plan screen as a stacked widget that starts with a loading spinner, which loadPlans
 * replaces with the plan list or a message. Each PlanCard's button starts _buy. _buy shows a
 * progress dialog that cannot be dismissed, requests a checkout, then opens a PaymentDialog for
 * the returned order and payment link. The coroutines hold the page through QPointer and check
 * isOpen after each await, so results that arrive after the page is destroyed or finished are
 * dropped. Dialogs opened here close when the page emits finished.
 */
#include "pages/plan_page.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "i18n/user_message.h"
#include "models/order.h"
#include "pages/payment_dialog.h"
#include "pages/widgets/overlay_dialog.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/section.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "controllers/account_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Vertical space in pixels between two plan cards.
constexpr int cardGap = 12;

QLabel *smallGreyLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    label->setFont(style::font(13));
    label->setStyleSheet(style::labelSheet(style::secondaryText));
    label->setWordWrap(true);
    return label;
}

// The dialog shown while an order and its payment link are requested: a
// spinner that neither a click nor Escape takes away.
OverlayDialog *openProgressDialog(QWidget *host)
{
    auto *dialog = new OverlayDialog(host, 112);
    dialog->setObjectName(QStringLiteral("orderProgressDialog"));
    dialog->setClosesOnScrimClick(false);
    dialog->setClosesOnEscape(false);
    dialog->cardLayout()->setContentsMargins(28, 28, 28, 28);
    dialog->cardLayout()->addWidget(new Spinner(40, style::seed, dialog->card()), 0, Qt::AlignCenter);
    dialog->open();
    return dialog;
}

} // namespace

PlanCard::PlanCard(const Plan &plan, std::function<void()> onBuy, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("planCard"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *label = plainLabel(plan.label, this);
    label->setObjectName(QStringLiteral("planLabel"));
    label->setFont(style::font(17, QFont::Bold));
    label->setWordWrap(true);
    auto *price = plainLabel(PlanPage::priceText(plan.price), this);
    price->setObjectName(QStringLiteral("planPrice"));
    price->setFont(style::font(22, QFont::Bold));
    price->setStyleSheet(style::labelSheet(style::buttonGreen));
    header->addWidget(label, 1, Qt::AlignVCenter);
    header->addWidget(price, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // days is optional, and %n selects the plural form of the translated text for the number of
    // days.
    if (plan.days)
        layout->addWidget(
            smallGreyLabel(tr("有效期 %n 天", nullptr, int(*plan.days)), QStringLiteral("planDuration"), this));
    // A description of only whitespace adds no row.
    if (plan.description && !trimUnicode(*plan.description).isEmpty())
        layout->addWidget(smallGreyLabel(*plan.description, QStringLiteral("planDescription"), this));

    layout->addSpacing(8);
    auto *buy = new QPushButton(tr("微信支付"), this);
    buy->setObjectName(QStringLiteral("buyButton"));
    buy->setProperty("variant", QStringLiteral("green"));
    buy->setCursor(Qt::PointingHandCursor);
    layout->addWidget(buy);
    // The callback is moved into the connection, so the card holds the only copy.
    connect(buy, &QPushButton::clicked, this, [onBuy = std::move(onBuy)] { onBuy(); });
}

// Delegates with the 3000 ms default poll interval.
PlanPage::PlanPage(AccountController &account, QWidget *parent) : PlanPage(account, defaultPollInterval, parent)
{
}

PlanPage::PlanPage(AccountController &account, std::chrono::milliseconds pollInterval, QWidget *parent)
    : Page(tr("套餐订阅"), parent), account_(account), pollInterval_(pollInterval)
{
    setObjectName(QStringLiteral("planPage"));
    body_ = new QStackedWidget(this);
    content()->addWidget(body_);

    auto *loading = new QWidget(body_);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new Spinner(36, style::seed, loading);
    spinner->setObjectName(QStringLiteral("plansSpinner"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    body_->addWidget(loading);

    // The spinner page is added first, so it stays current until loadPlans switches the stack.
    startWithoutWaiting(loadPlans(), QStringLiteral("加载套餐"));
}

QString PlanPage::priceText(const BackendNumber &price)
{
    return QStringLiteral("¥") + numberText(price);
}

// A page counts as open until it has finished; later results and toasts check this.
bool PlanPage::isOpen() const
{
    return !isFinished();
}

void PlanPage::_toast(const QString &message, bool isError)
{
    if (!isOpen())
        return;
    Toaster::of(this).show(message, isError ? ToastKind::error : ToastKind::info,
                           isError ? Toaster::errorDuration : Toaster::infoDuration);
}

// Keeps the exception and handles it after the try block, so the liveness check below runs once
// for every outcome.
QCoro::Task<void> PlanPage::loadPlans()
{
    QPointer<PlanPage> self(this);
    QList<Plan> plans;
    std::exception_ptr failure;
    try {
        plans = co_await account_.plans();
    } catch (...) {
        failure = std::current_exception();
    }
    // The page can be destroyed or finished while the request is pending, so nothing is touched
    // unless it is still alive and open.
    if (!self || !self->isOpen())
        co_return;
    // A failure is shown in red; an empty list gives the neutral "暂无套餐" message instead of an
    // empty column.
    if (failure)
        self->showMessage(tr("套餐加载失败: %1").arg(userMessage(failure)), true);
    else if (plans.isEmpty())
        self->showMessage(tr("暂无套餐"), false);
    else
        self->showPlans(plans);
}

void PlanPage::showPlans(const QList<Plan> &plans)
{
    // Each call adds a new page to the stack and makes it current; the spinner page stays in the
    // stack, hidden.
    auto *list = new QWidget(body_);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = addScrollingColumn(listLayout);
    column->setSpacing(cardGap);
    for (const Plan &plan : plans)
        column->addWidget(new PlanCard(plan, [this, plan] { startWithoutWaiting(_buy(plan), QStringLiteral("下单")); }));
    column->addStretch();
    body_->addWidget(list);
    body_->setCurrentWidget(list);
}

void PlanPage::showMessage(const QString &text, bool isError)
{
    auto *holder = new QWidget(body_);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(32, 24, 32, 24);
    auto *message = plainLabel(text, holder);
    message->setObjectName(QStringLiteral("plansMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setFont(style::font(15));
    message->setStyleSheet(style::labelSheet(isError ? style::errorRed : style::secondaryText));
    layout->addWidget(message, 0, Qt::AlignCenter);
    body_->addWidget(holder);
    body_->setCurrentWidget(holder);
}

QCoro::Task<void> PlanPage::_buy(Plan plan)
{
    // A logged-out user gets an error toast before any progress dialog or request is made.
    if (!account_.isLoggedIn()) {
        _toast(tr("请先登录"), true);
        co_return;
    }
    QPointer<PlanPage> self(this);
    // The dialog is held through a QPointer because the page-finished connection below may close
    // it while checkout is pending.
    QPointer<OverlayDialog> progress = openProgressDialog(this);
    // The dialog belongs to this screen: it goes when the screen goes.
    connect(this, &Page::finished, progress.data(), [progress] { progress->done(0); });

    AccountController::Checkout checkout;
    std::exception_ptr failure;
    try {
        checkout = co_await account_.checkout(plan.key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isOpen())
        co_return;
    // The progress dialog closes before the payment dialog or error toast appears.
    if (progress)
        progress->done(0);
    if (!failure) {
        self->_showQrDialog(plan, checkout.order, checkout.paymentLink);
        co_return;
    }
    // Rethrows to dispatch on the exception type. An ApiException's own content text is shown as
    // is, and any other error is prefixed with "下单失败".
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        self->_toast(error.content().text(), true);
    } catch (...) {
        self->_toast(tr("下单失败: %1").arg(userMessage(std::current_exception())), true);
    }
}

void PlanPage::_showQrDialog(const Plan &plan, const Order &order, const QString &paymentLink)
{
    // The payment dialog is a child of this page and uses the page's poll interval; the line below
    // closes it when the page finishes.
    auto *dialog = new PaymentDialog(this, account_, PaymentDialog::Purchase{plan, order, paymentLink}, pollInterval_);
    connect(this, &Page::finished, dialog, [dialog] { dialog->done(0); });
    dialog->open();
}
