#pragma once

#include "models/plan.h"
#include "pages/page.h"

#include <QCoro/QCoroTask>
#include <QFrame>

#include <chrono>
#include <functional>

class AccountController;
class QStackedWidget;
struct Order;

// One plan on sale: its label and price, the duration and the description
// when it has them, and the green "微信支付" button that buys it.
class PlanCard : public QFrame {
    Q_OBJECT
public:
    PlanCard(const Plan &plan, std::function<void()> onBuy, QWidget *parent = nullptr);
};

// "套餐订阅": the plans the backend sells, each bought by ordering it and
// paying the order's WeChat Pay link in a payment dialog that watches the
// order until it is paid. The plans load once, when the screen opens.
class PlanPage : public Page {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultPollInterval{3000};

    explicit PlanPage(AccountController &account, QWidget *parent = nullptr);
    // With another interval between the payment dialog's order queries
    // (tests use a short one).
    PlanPage(AccountController &account, std::chrono::milliseconds pollInterval, QWidget *parent = nullptr);

    // "¥" and the number as the backend sent it: "¥30", "¥29.9", "¥30.0".
    static QString priceText(const BackendNumber &price);

    // A toast over the window while this screen is open; nothing once it
    // has been closed.
    void _toast(const QString &message, bool isError = false);

    bool isOpen() const;

private:
    QCoro::Task<void> loadPlans();
    void showPlans(const QList<Plan> &plans);
    void showMessage(const QString &text, bool isError);
    QCoro::Task<void> _buy(Plan plan);
    void _showQrDialog(const Plan &plan, const Order &order, const QString &paymentLink);

    AccountController &account_;
    std::chrono::milliseconds pollInterval_;
    QStackedWidget *body_;
};
