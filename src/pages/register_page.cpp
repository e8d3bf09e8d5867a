/*
 * Builds the registration form in a form column: four fields, and a register button with a
 * spinner. Return moves focus from field to field, and the last one submits. The button's busy
 * state follows the auth controller's isLoading through the subscription kept in subscription_.
 * Submitting first validates every field locally, each showing its own error, then registers with
 * the trimmed username and e-mail. On success the page toasts and finishes with true; on failure
 * it toasts the error.
 */
#include "pages/register_page.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "i18n/user_message.h"
#include "pages/form_column.h"
#include "pages/widgets/form_field.h"
#include "pages/widgets/icons.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/toast.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Both the error toast and the success toast last four seconds.
constexpr std::chrono::milliseconds toastDuration{4000};
} // namespace

RegisterPage::RegisterPage(AuthController &auth, QWidget *parent) : Page(tr("注册"), parent), auth_(auth)
{
    setObjectName(QStringLiteral("registerPage"));
    QVBoxLayout *column = form_column::make(content(), this);
    QWidget *area = column->parentWidget();
    column->addWidget(form_column::badge(Icon::personAdd, area));

    username_ = new FormField(QStringLiteral("username"), tr("用户名"), FormField::Kind::text, area);
    email_ = new FormField(QStringLiteral("email"), tr("邮箱"), FormField::Kind::email, area);
    password_ = new FormField(QStringLiteral("password"), tr("密码"), FormField::Kind::password, area);
    confirmation_ = new FormField(QStringLiteral("confirmation"), tr("确认密码"),
                                  FormField::Kind::password, area);
    for (FormField *field : {username_, email_, password_, confirmation_})
        column->addWidget(field);
    column->addSpacing(6);
    register_ = form_column::primaryButton(tr("注 册"), QStringLiteral("registerButton"), area, &spinner_);
    column->addWidget(register_);
    column->addStretch();

    connect(username_->input(), &QLineEdit::returnPressed, this, [this] { email_->input()->setFocus(); });
    connect(email_->input(), &QLineEdit::returnPressed, this, [this] { password_->input()->setFocus(); });
    connect(password_->input(), &QLineEdit::returnPressed, this, [this] { confirmation_->input()->setFocus(); });
    // Return in the confirmation field submits exactly like the button does.
    connect(confirmation_->input(), &QLineEdit::returnPressed, this,
            [this] { startWithoutWaiting(_handleRegister(), QStringLiteral("注册")); });
    connect(register_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_handleRegister(), QStringLiteral("注册")); });

    // Renders the current state before subscribing, so a load already under way shows the button
    // as busy.
    render(auth_.state());
    // The subscription lives in a member, so updates arrive for as long as the page exists. Only
    // the new state is used.
    subscription_ = auth_.subscribe([this](const AuthState &, const AuthState &state) { render(state); });
    username_->input()->setFocus();
}

void RegisterPage::render(const AuthState &state)
{
    form_column::setBusy(register_, spinner_, tr("注 册"), state.isLoading);
}

// Sets the error of every field on each call, even after one fails, so all messages appear
// together. For example, "ab" gets the 3-character message, and "a@b" gets the format message
// because it has no '.'.
bool RegisterPage::validate()
{
    const QString username = trimUnicode(username_->text());
    const QString email = trimUnicode(email_->text());
    // Passwords are not trimmed, so spaces count toward the 6-character minimum and toward the
    // match with the confirmation.
    const QString password = password_->text();
    const QString confirmation = confirmation_->text();

    username_->setError(username.isEmpty()      ? tr("请输入用户名")
                        : username.size() < 3   ? tr("用户名至少 3 个字符")
                                                : QString());
    email_->setError(email.isEmpty()                                        ? tr("请输入邮箱")
                     : !email.contains(u'@') || !email.contains(u'.')       ? tr("邮箱格式不正确")
                                                                             : QString());
    password_->setError(password.isEmpty()      ? tr("请输入密码")
                        : password.size() < 6   ? tr("密码至少 6 位")
                                                : QString());
    confirmation_->setError(confirmation.isEmpty()     ? tr("请确认密码")
                            : confirmation != password ? tr("两次输入的密码不一致")
                                                       : QString());
    for (FormField *field : {username_, email_, password_, confirmation_})
        if (!field->error().isEmpty())
            return false;
    return true;
}

QCoro::Task<void> RegisterPage::_handleRegister()
{
    if (!validate())
        co_return;
    // The page can be destroyed while registration is pending, so every use after the await goes
    // through this guard.
    QPointer<RegisterPage> self(this);
    try {
        co_await auth_.registerAccount(trimUnicode(email_->text()), password_->text(), trimUnicode(username_->text()));
    } catch (...) {
        if (self && !self->isFinished())
            Toaster::of(self).show(userMessage(std::current_exception()), ToastKind::error, toastDuration);
        co_return;
    }
    if (!self || self->isFinished())
        co_return;
    Toaster::of(self).show(tr("注册成功，已自动登录"), ToastKind::success, toastDuration);
    // The toast is shown first, then the page finishes with true.
    self->finish(true);
}
