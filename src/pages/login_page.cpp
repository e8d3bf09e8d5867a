#include "pages/login_page.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "i18n/user_message.h"
#include "pages/form_column.h"
#include "pages/password_reset.h"
#include "pages/register_page.h"
#include "pages/widgets/form_field.h"
#include "pages/widgets/icons.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/toast.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr std::chrono::milliseconds toastDuration{4000};
} // namespace

LoginPage::LoginPage(AuthController &auth, QWidget *parent) : Page(tr("登录"), parent), auth_(auth)
{
    setObjectName(QStringLiteral("loginPage"));
    QVBoxLayout *column = form_column::make(content(), this);
    QWidget *area = column->parentWidget();
    column->addWidget(form_column::badge(Icon::lock, area));

    username_ = new FormField(QStringLiteral("username"), tr("用户名或邮箱"), FormField::Kind::text, area);
    password_ = new FormField(QStringLiteral("password"), tr("密码"), FormField::Kind::password, area);
    const AuthController::SavedLogin saved = auth_.savedLogin();
    username_->setText(saved.username);
    password_->setText(saved.password);
    column->addWidget(username_);
    column->addWidget(password_);
    column->addSpacing(6);

    login_ = form_column::primaryButton(tr("登 录"), QStringLiteral("loginButton"), area, &spinner_);
    column->addWidget(login_);

    auto *links = new QHBoxLayout;
    register_ = new QPushButton(tr("没有账号？立即注册"), area);
    register_->setObjectName(QStringLiteral("goToRegisterButton"));
    forgot_ = new QPushButton(tr("忘记密码？"), area);
    forgot_->setObjectName(QStringLiteral("forgotPasswordButton"));
    for (QPushButton *button : {register_, forgot_}) {
        button->setProperty("variant", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
    }
    links->addWidget(register_);
    links->addStretch();
    links->addWidget(forgot_);
    column->addLayout(links);
    column->addStretch();

    connect(username_->input(), &QLineEdit::returnPressed, this, [this] { password_->input()->setFocus(); });
    // Enter runs the login also while one runs; only the button is blocked.
    connect(password_->input(), &QLineEdit::returnPressed, this,
            [this] { startWithoutWaiting(_handleLogin(), QStringLiteral("登录")); });
    connect(login_, &QPushButton::clicked, this, [this] { startWithoutWaiting(_handleLogin(), QStringLiteral("登录")); });
    connect(register_, &QPushButton::clicked, this, &LoginPage::_goToRegister);
    connect(forgot_, &QPushButton::clicked, this, &LoginPage::_handlePasswordReset);

    render(auth_.state());
    subscription_ = auth_.subscribe([this](const AuthState &, const AuthState &state) { render(state); });
    username_->input()->setFocus();
}

void LoginPage::render(const AuthState &state)
{
    form_column::setBusy(login_, spinner_, tr("登 录"), state.isLoading);
    register_->setEnabled(!state.isLoading);
    forgot_->setEnabled(!state.isLoading);
}

QCoro::Task<void> LoginPage::_handleLogin()
{
    const QString username = trimUnicode(username_->text());
    username_->setError(username.isEmpty() ? tr("请输入用户名") : QString());
    password_->setError(password_->text().isEmpty() ? tr("请输入密码") : QString());
    if (!username_->error().isEmpty() || !password_->error().isEmpty())
        co_return;
    QPointer<LoginPage> self(this);
    try {
        co_await auth_.login(username, password_->text());
    } catch (...) {
        if (self && !self->isFinished())
            self->_showError(userMessage(std::current_exception()));
        co_return;
    }
    if (self)
        self->finish(true);
}

void LoginPage::_goToRegister()
{
    auto *page = new RegisterPage(auth_);
    QPointer<LoginPage> self(this);
    connect(page, &Page::finished, this, [self](bool registered) {
        if (registered && self && !self->isFinished())
            self->finish(true);
    });
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(page);
}

void LoginPage::_handlePasswordReset()
{
    handlePasswordReset(this, username_->text(), auth_,
                        [this](const QString &message) { _showError(message); });
}

void LoginPage::_showError(const QString &message)
{
    Toaster::of(this).show(message, ToastKind::error, toastDuration);
}
