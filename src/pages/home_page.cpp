#include "pages/home_page.h"

#include "i18n/user_message.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "pages/account_dialog.h"
#include "pages/clipboard_import.h"
#include "pages/password_reset.h"
#include "pages/widgets/brand_mark.h"
#include "pages/widgets/busy_button.h"
#include "pages/widgets/form_field.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/mode_switch.h"
#include "pages/widgets/node_selector.h"
#include "pages/widgets/overlay_dialog.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/power_button.h"
#include "pages/widgets/style.h"
#include "pages/widgets/subscription_banner.h"
#include "pages/widgets/toast.h"
#include "pages/widgets/traffic_lines.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int columnWidth = 420;
constexpr std::chrono::milliseconds loginToastDuration{4000};
constexpr std::chrono::milliseconds refreshedToastDuration{1000};

// The mark beside the title.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget *parent) : QWidget(parent) { setFixedSize(26, 26); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintBrandMark(painter, QRectF(rect()));
    }
};

QColor statusColor(ConnState conn)
{
    switch (conn) {
    case ConnState::connecting:
        return style::orange;
    case ConnState::connected:
        return style::darkGreen;
    case ConnState::error:
        return style::errorRed;
    case ConnState::disconnected:
        break;
    }
    return style::secondaryText;
}

// The login dialog: a login form, or a registration form, over the home
// screen. Its buttons stay enabled while a request runs.
class LoginDialog : public OverlayDialog {
public:
    LoginDialog(QWidget *host, AuthController &auth) : OverlayDialog(host, 372), auth_(auth)
    {
        setObjectName(QStringLiteral("loginDialog"));
        QVBoxLayout *layout = cardLayout();
        layout->setSpacing(16);

        auto *header = new QHBoxLayout;
        header->setSpacing(14);
        badge_ = new CircleBadge(Icon::lock, style::paleBlue, style::seed, 46, card());
        header->addWidget(badge_, 0, Qt::AlignTop);
        auto *titles = new QVBoxLayout;
        titles->setSpacing(3);
        heading_ = plainLabel(card());
        heading_->setObjectName(QStringLiteral("dialogHeading"));
        heading_->setFont(style::font(18, QFont::Bold));
        subheading_ = plainLabel(card());
        subheading_->setObjectName(QStringLiteral("dialogSubheading"));
        subheading_->setFont(style::font(12));
        subheading_->setStyleSheet(style::labelSheet(style::secondaryText));
        titles->addWidget(heading_);
        titles->addWidget(subheading_);
        header->addLayout(titles, 1);
        layout->addLayout(header);
        layout->addSpacing(2);

        username_ = new FormField(QStringLiteral("username"), HomePage::tr("用户名"), FormField::Kind::text, card());
        email_ = new FormField(QStringLiteral("email"), HomePage::tr("邮箱"), FormField::Kind::email, card());
        password_ =
            new FormField(QStringLiteral("password"), HomePage::tr("密码"), FormField::Kind::password, card());
        const AuthController::SavedLogin saved = auth.savedLogin();
        username_->setText(saved.username);
        password_->setText(saved.password);
        auto *fields = new QVBoxLayout;
        fields->setSpacing(12);
        fields->addWidget(username_);
        fields->addWidget(email_);
        fields->addWidget(password_);
        layout->addLayout(fields);

        auto *links = new QHBoxLayout;
        links->setContentsMargins(0, 0, 0, 0);
        switchMode_ = new QPushButton(card());
        switchMode_->setObjectName(QStringLiteral("switchModeButton"));
        switchMode_->setProperty("variant", QStringLiteral("text"));
        forgot_ = new QPushButton(HomePage::tr("忘记密码？"), card());
        forgot_->setObjectName(QStringLiteral("forgotPasswordButton"));
        forgot_->setProperty("variant", QStringLiteral("text"));
        links->addWidget(switchMode_);
        links->addStretch();
        links->addWidget(forgot_);
        layout->addLayout(links);

        auto *actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch();
        auto *cancel = new QPushButton(HomePage::tr("取消"), card());
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setProperty("variant", QStringLiteral("neutral"));
        submit_ = new QPushButton(card());
        submit_->setObjectName(QStringLiteral("submitButton"));
        submit_->setProperty("variant", QStringLiteral("green"));
        submit_->setMinimumWidth(112);
        actions->addWidget(cancel);
        actions->addWidget(submit_);
        layout->addLayout(actions);
        for (QPushButton *button : {switchMode_, forgot_, cancel, submit_})
            button->setCursor(Qt::PointingHandCursor);

        connect(switchMode_, &QPushButton::clicked, this, [this] { setRegisterMode(!registerMode_); });
        connect(forgot_, &QPushButton::clicked, this, [this] {
            handlePasswordReset(this, username_->text(), auth_, [this](const QString &message) {
                Toaster::of(this).show(message, ToastKind::error, loginToastDuration);
            });
        });
        connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
        connect(submit_, &QPushButton::clicked, this, [this] { startWithoutWaiting(submit(), QStringLiteral("登录")); });
        connect(username_->input(), &QLineEdit::returnPressed, this, [this] {
            (registerMode_ ? email_ : password_)->input()->setFocus();
        });
        connect(email_->input(), &QLineEdit::returnPressed, this, [this] { password_->input()->setFocus(); });
        connect(password_->input(), &QLineEdit::returnPressed, this,
                [this] { startWithoutWaiting(submit(), QStringLiteral("登录")); });
        setRegisterMode(false);
    }

private:
    void setRegisterMode(bool on)
    {
        registerMode_ = on;
        badge_->setLook(on ? Icon::personAdd : Icon::lock, style::paleBlue, style::seed);
        heading_->setText(on ? HomePage::tr("创建账号") : HomePage::tr("欢迎回来"));
        subheading_->setText(on ? HomePage::tr("注册后会自动登录并保存到本机")
                                : HomePage::tr("登录后解锁高速稳定线路"));
        email_->setVisible(on);
        forgot_->setVisible(!on);
        switchMode_->setText(on ? HomePage::tr("已有账号，去登录") : HomePage::tr("没有账号，去注册"));
        submit_->setText(on ? HomePage::tr("注册并登录") : HomePage::tr("登录"));
    }

    // Every field's first failing rule, shown under it; true when all pass.
    bool validate()
    {
        const QString username = trimUnicode(username_->text());
        const QString email = trimUnicode(email_->text());
        username_->setError(username.isEmpty() ? HomePage::tr("请输入用户名") : QString());
        password_->setError(password_->text().isEmpty() ? HomePage::tr("请输入密码") : QString());
        QString emailError;
        if (registerMode_) {
            if (email.isEmpty())
                emailError = HomePage::tr("请输入邮箱");
            else if (!email.contains(u'@'))
                emailError = HomePage::tr("邮箱格式不正确");
        }
        email_->setError(emailError);
        return username_->error().isEmpty() && password_->error().isEmpty() && emailError.isEmpty();
    }

    // While a login or registration runs, the dialog says so and takes no
    // second one.
    void setSubmitting(bool on)
    {
        submitting_ = on;
        switchMode_->setEnabled(!on);
        forgot_->setEnabled(!on);
        if (on) {
            showWorking(submit_, registerMode_ ? HomePage::tr("注册中…") : HomePage::tr("登录中…"));
        } else {
            submit_->setEnabled(true);
            setRegisterMode(registerMode_);
        }
    }

    QCoro::Task<void> submit()
    {
        if (submitting_ || !validate())
            co_return;
        const bool registering = registerMode_;
        const QString username = trimUnicode(username_->text());
        const QString password = password_->text();
        const QString email = trimUnicode(email_->text());
        QPointer<LoginDialog> self(this);
        QPointer<QWidget> window(this->window());
        setSubmitting(true);
        try {
            if (registering)
                co_await auth_.registerAccount(email, password, username);
            else
                co_await auth_.login(username, password);
        } catch (...) {
            if (self)
                self->setSubmitting(false);
            if (self && self->isOpen())
                Toaster::of(self).show(userMessage(std::current_exception()), ToastKind::error, loginToastDuration);
            co_return;
        }
        if (self)
            self->setSubmitting(false);
        if (!self || !self->isOpen() || !window)
            co_return;
        self->done(1);
        Toaster::of(window).show(registering ? HomePage::tr("注册成功") : HomePage::tr("登录成功"),
                                 ToastKind::success, loginToastDuration);
    }

    AuthController &auth_;
    bool registerMode_ = false;
    bool submitting_ = false;
    CircleBadge *badge_;
    QLabel *heading_;
    QLabel *subheading_;
    FormField *username_;
    FormField *email_;
    FormField *password_;
    QPushButton *switchMode_;
    QPushButton *forgot_;
    QPushButton *submit_;
};

// Resumes once the subscriptions are no longer being fetched.
QCoro::Task<void> fetchingEnded(AppController &app)
{
    QTimer ended;
    ended.setSingleShot(true);
    // Started so that the wait suspends; the bound only makes the caller look again.
    ended.start(std::chrono::minutes(1));
    const auto watch = app.subscribe([&ended](const AppState &, const AppState &state) {
        if (!state.fetchingSubscription)
            ended.start(0);
    });
    co_await ended;
}

} // namespace

HomePage::HomePage(AppController &app, AuthController &auth, QWidget *parent)
    : QWidget(parent), app_(app), auth_(auth)
{
    setObjectName(QStringLiteral("homePage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(60);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 0, 12, 0);
    barLayout->setSpacing(4);
    barLayout->addWidget(new BrandMark(bar));
    barLayout->addSpacing(8);
    auto *title = plainLabel(QStringLiteral("tarvo"), bar);
    title->setObjectName(QStringLiteral("homeTitle"));
    title->setFont(style::font(21, QFont::Bold));
    barLayout->addWidget(title);
    barLayout->addStretch();
    latency_ = new IconButton(Icon::speedometer, tr("测速所有节点"), bar);
    latency_->setObjectName(QStringLiteral("latencyTestButton"));
    settings_ = new IconButton(Icon::gear, tr("设置"), bar);
    settings_->setObjectName(QStringLiteral("settingsButton"));
    latencyKinds_ = new IconButton(Icon::chevronDown, tr("选择测速方式"), bar, 20, 14);
    latencyKinds_->setObjectName(QStringLiteral("latencyKindButton"));
    latencyMenu_ = new QMenu(this);
    latencyMenu_->setObjectName(QStringLiteral("latencyMenu"));
    QAction *tcp = latencyMenu_->addAction(tr("TCP 延迟"));
    tcp->setObjectName(QStringLiteral("tcpLatencyAction"));
    QAction *real = latencyMenu_->addAction(tr("真实延迟"));
    real->setObjectName(QStringLiteral("realDelayAction"));
    connect(tcp, &QAction::triggered, this, [this] { startWithoutWaiting(app_.testLatencies(), QStringLiteral("测速")); });
    connect(real, &QAction::triggered, this,
            [this] { startWithoutWaiting(app_.testRealDelays(), QStringLiteral("真实延迟测速")); });
    latency_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(latency_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { latencyMenu_->popup(latency_->mapToGlobal(at)); });
    connect(latencyKinds_, &IconButton::clicked, this,
            [this] { latencyMenu_->popup(latencyKinds_->mapToGlobal(QPoint(0, latencyKinds_->height()))); });
    barLayout->addWidget(latency_);
    barLayout->addWidget(latencyKinds_);
    barLayout->addWidget(settings_);
    outer->addWidget(bar);

    // The column, centred and at most 420 wide.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(columnWidth);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(20, 0, 20, 24);
    column->setSpacing(0);
    row->addStretch();
    row->addWidget(columnWidget, 1);
    row->addStretch();
    outer->addLayout(row, 1);

    power_ = new PowerButton(columnWidget);
    status_ = plainLabel(columnWidget);
    status_->setObjectName(QStringLiteral("statusText"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setFont(style::font(16, QFont::Medium));
    banner_ = new SubscriptionBanner(columnWidget);
    nodes_ = new NodeSelector(columnWidget);
    modes_ = new ModeSwitch(columnWidget);

    column->addStretch(3);
    column->addWidget(power_, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(status_);
    column->addWidget(new TrafficLines(app_.traffic(), columnWidget));
    column->addStretch(4);
    column->addWidget(banner_);
    column->addSpacing(12);
    column->addWidget(nodes_);
    column->addSpacing(12);
    column->addWidget(modes_);

    connect(power_, &PowerButton::clicked, this, &HomePage::onPowerTapped);
    connect(latency_, &IconButton::clicked, this,
            [this] { startWithoutWaiting(app_.testLatencies(), QStringLiteral("测速")); });
    connect(settings_, &IconButton::clicked, this, &HomePage::settingsRequested);
    connect(modes_, &ModeSwitch::tapped, this,
            [this](ProxyMode mode) { startWithoutWaiting(app_.setMode(mode), QStringLiteral("切换模式")); });
    connect(nodes_, &NodeSelector::nodeChosen, this,
            [this](const ProxyNode &node) { startWithoutWaiting(app_.selectNode(node), QStringLiteral("选择节点")); });
    connect(nodes_, &NodeSelector::refreshClicked, this,
            [this] { startWithoutWaiting(refreshFromSelector(), QStringLiteral("刷新节点")); });
    importer_ = new ClipboardImporter(this, app_);
    connect(nodes_, &NodeSelector::importRequested, importer_, &ClipboardImporter::importClipboard);
    connect(nodes_, &NodeSelector::removeRequested, importer_, &ClipboardImporter::removeImported);
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] {
        // Only on this screen, and not behind an open dialog, which has the keyboard.
        const QList<OverlayDialog *> dialogs = window()->findChildren<OverlayDialog *>();
        if (isVisible()
            && std::none_of(dialogs.cbegin(), dialogs.cend(), [](const OverlayDialog *d) { return d->isOpen(); }))
            importer_->importClipboard();
    });
    connect(banner_, &SubscriptionBanner::loginRequested, this, &HomePage::openLoginDialog);
    connect(banner_, &SubscriptionBanner::detailsRequested, this, &HomePage::openAccountDialog);
    connect(banner_, &SubscriptionBanner::subscribeRequested, this, &HomePage::plansRequested);

    renderApp(app_.state(), app_.state());
    renderAuth(auth_.state());
    appSubscription_ = app_.subscribe([this](const AppState &previous, const AppState &current) {
        renderApp(previous, current);
        showStateToasts(previous, current);
    });
    authSubscription_ = auth_.subscribe([this](const AuthState &, const AuthState &current) { renderAuth(current); });
}

HomePage::~HomePage() = default;

QString HomePage::statusText(ConnState conn)
{
    switch (conn) {
    case ConnState::connecting:
        return tr("连接中…");
    case ConnState::connected:
        return tr("已连接");
    case ConnState::error:
        return tr("出现错误");
    case ConnState::disconnected:
        break;
    }
    return tr("未连接");
}

void HomePage::renderApp(const AppState &, const AppState &state)
{
    power_->setConn(state.conn);
    status_->setText(statusText(state.conn));
    // A style sheet is applied anew even when it is the same: only on change.
    const QString statusStyle = style::labelSheet(statusColor(state.conn));
    if (status_->styleSheet() != statusStyle)
        status_->setStyleSheet(statusStyle);
    nodes_->setNodes(state.nodes, state.latencies);
    nodes_->setSelected(state.selected);
    modes_->setMode(state.mode);
    latency_->setBusy(state.testingLatency);
    latency_->setEnabled(!state.testingLatency && !state.nodes.isEmpty());
    latencyKinds_->setEnabled(latency_->isEnabled());
    latency_->setToolTip(state.testingLatency ? tr("正在测速…") : tr("测速所有节点"));
}

void HomePage::renderAuth(const AuthState &state)
{
    banner_->setAuthState(state);
}

void HomePage::showStateToasts(const AppState &previous, const AppState &state)
{
    Toaster &toaster = Toaster::of(this);
    if (state.lastError && state.lastError != previous.lastError) {
        toaster.show(state.lastError->text(), ToastKind::error, Toaster::errorDuration);
        return;
    }
    if (state.lastInfo && state.lastInfo != previous.lastInfo)
        toaster.show(state.lastInfo->text(), ToastKind::info, Toaster::infoDuration);
}

void HomePage::onPowerTapped()
{
    startWithoutWaiting(app_.toggleConnection(), QStringLiteral("连接开关"));
}

QCoro::Task<void> HomePage::refreshFromSelector()
{
    if (refreshing_)
        co_return;
    refreshing_ = true;
    nodes_->setRefreshing(true);
    QPointer<HomePage> self(this);
    AppController &app = app_;
    // A refresh already under way (the one at start, or one that runs by
    // itself) finishes first; then this one runs, and its outcome is what
    // the toast tells.
    while (app.state().fetchingSubscription) {
        co_await fetchingEnded(app);
        if (!self)
            co_return;
    }
    co_await app.refreshSubscription();
    if (!self)
        co_return;
    if (!app_.state().lastError)
        Toaster::of(this).show(tr("刷新成功"), ToastKind::success, refreshedToastDuration);
    refreshing_ = false;
    nodes_->setRefreshing(false);
}

void HomePage::openLoginDialog()
{
    auto *dialog = new LoginDialog(this, auth_);
    dialog->open();
}

void HomePage::openAccountDialog()
{
    const AuthState &state = auth_.state();
    std::optional<SubscriptionSummary> summary;
    if (state.subscription)
        summary = state.subscription->summary;
    auto *dialog = new AccountDialog(this, auth_, state, summary, SubscriptionBanner::isActive(state));
    dialog->open();
}
