/*
 * Builds a modal overlay that asks for a username or e-mail and prefills it with the trimmed
 * suggestion. Sending closes the overlay and starts a password-reset request through the auth
 * controller without waiting for it. The request runs as a coroutine that holds the view only
 * through a QPointer. When the request ends, it shows the success toast or passes the error text
 * to showError only if that view still exists and is visible. Cancel only closes the overlay, and
 * a login that trims to empty sends nothing.
 */
#include "pages/password_reset.h"

#include "common/async.h"
#include "common/text.h"
#include "i18n/user_message.h"
#include "pages/widgets/form_field.h"
#include "pages/widgets/overlay_dialog.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "controllers/auth_controller.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

// The translation context of the texts below.
struct PasswordReset {
    // Gives tr() a translation context, so the free functions in this file can translate text
    // without being QObject members.
    Q_DECLARE_TR_FUNCTIONS(PasswordReset)
};

// The success toast stays for four seconds.
constexpr std::chrono::milliseconds toastDuration{4000};

// Takes login and showError by value because the coroutine outlives the call to
// handlePasswordReset. The view comes in as a QPointer, so a destroyed view reads as null instead
// of dangling.
QCoro::Task<void> sendReset(QPointer<QWidget> view, QString login, AuthController &auth,
                            std::function<void(const QString &)> showError)
{
    try {
        co_await auth.requestPasswordReset(login);
    } catch (...) {
        // A failure reaches showError only while the view is alive and shown; otherwise it is
        // dropped silently.
        if (view && view->isVisible())
            showError(userMessage(std::current_exception()));
        co_return;
    }
    if (view && view->isVisible())
        Toaster::of(view).show(PasswordReset::tr("如果账号存在，重置密码邮件将发送到绑定邮箱"), ToastKind::success,
                               toastDuration);
}

} // namespace

void handlePasswordReset(QWidget *view, const QString &suggestion, AuthController &auth,
                         std::function<void(const QString &)> showError)
{
    auto *dialog = new OverlayDialog(view, 340);
    dialog->setObjectName(QStringLiteral("passwordResetDialog"));
    auto *title = plainLabel(PasswordReset::tr("找回密码"), dialog->card());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(style::font(18, QFont::Bold));
    dialog->cardLayout()->addWidget(title);

    auto *field = new FormField(QStringLiteral("resetLogin"), PasswordReset::tr("用户名或邮箱"), FormField::Kind::text,
                                dialog->card());
    // The prefilled text is only a starting value, and the user can edit it before sending.
    field->setText(trimUnicode(suggestion));
    dialog->cardLayout()->addWidget(field);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    auto *cancel = new QPushButton(PasswordReset::tr("取消"), dialog->card());
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", QStringLiteral("neutral"));
    auto *send = new QPushButton(PasswordReset::tr("发送邮件"), dialog->card());
    send->setObjectName(QStringLiteral("sendButton"));
    send->setProperty("variant", QStringLiteral("green"));
    for (QPushButton *button : {cancel, send}) {
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    dialog->cardLayout()->addSpacing(4);
    dialog->cardLayout()->addLayout(actions);

    // The submit lambda holds this guard instead of the raw view, so a submit after the view is
    // destroyed sends nothing.
    QPointer<QWidget> guard(view);
    // Both the send button and Return in the field use this lambda. It reads the trimmed text
    // before closing the dialog, then hands the coroutine to startWithoutWaiting under a label.
    const auto submit = [dialog, field, guard, &auth, showError] {
        const QString login = trimUnicode(field->text());
        dialog->done(0);
        // A login of only spaces, such as "   ", trims to empty, so the dialog closes and no
        // request is made.
        if (login.isEmpty() || !guard)
            return;
        startWithoutWaiting(sendReset(guard, login, auth, showError), QStringLiteral("找回密码"));
    };
    // The dialog is the connection context, so these connections go away together with the dialog.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
    QObject::connect(send, &QPushButton::clicked, dialog, submit);
    QObject::connect(field->input(), &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    // Focus is set after open(), so typing goes straight into the login field.
    field->input()->setFocus();
}
