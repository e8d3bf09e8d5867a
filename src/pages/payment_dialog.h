#pragma once

#include "models/order.h"
#include "models/plan.h"
#include "pages/widgets/overlay_dialog.h"

#include <chrono>
#include <memory>

class AccountController;
class PlanPage;
class QLabel;
class QrCodeView;
class QTimer;

// The WeChat Pay dialog of one order: the payment link as a QR code, and a
// status line fed by querying the order at every tick of the poll timer
// until the payment is seen, "取消" is pressed (which also cancels the
// order) or the dialog is closed another way (which leaves the order as it
// is). "我已支付" queries once more at once. A seen payment closes the dialog,
// says "支付成功" and reloads the account's subscription.
class PaymentDialog : public OverlayDialog {
    Q_OBJECT
public:
    struct Purchase {
        Plan plan{};
        Order order{};
        QString paymentLink{};
    };

    // The dialog's toasts go to `screen` while it is open.
    PaymentDialog(PlanPage *screen, AccountController &account, const Purchase &purchase,
                  std::chrono::milliseconds pollInterval);
    ~PaymentDialog() override;

    // What the dialog knows of the order; it outlives the dialog while
    // queries are still under way.
    struct Session;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tick();
    void render();

    std::shared_ptr<Session> session_;
    QTimer *pollTimer_;
    QLabel *status_;
    QLabel *slowHint_;
};
