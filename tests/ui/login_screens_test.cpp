/*
 * Drives the login dialog, the login page, the register page and the password-reset dialog of the
 * real window against a fake backend, checking which fields are refused, what reaches the server,
 * how busy states look and where the user ends up after success or failure.
 * LoginScreensTest::start builds a World with the keychain on, starts it, routes a working account
 * and hides any toast, so each test begins on the home screen with no toast showing. Tests that
 * need other answers re-route after start(), because start() routes the working account and would
 * otherwise overwrite them. Widgets are found by object names built from a field name plus a
 * suffix, and type() clears a field before typing, so table rows can reuse one dialog or page.
 */
#include "ui/ui_world.h"

#include "app_shell.h"
#include "common/json.h"
#include "pages/home_page.h"
#include "pages/login_page.h"
#include "pages/page.h"
#include "pages/register_page.h"
#include "pages/widgets/form_field.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/toast.h"
#include "services/settings_service.h"

#include "support/await.h"
#include "support/wait.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::await;
using testing_support::waitUntil;

namespace {

// Login posts to tokenPath; register, password reset and account lookup use the others, and tests
// count requests per path to see what was sent.
const QString tokenPath = QStringLiteral("/wp-json/jwt-auth/v1/token");
const QString registerPath = QStringLiteral("/wp-json/zelk-sub/v1/register");
const QString resetPath = QStringLiteral("/wp-json/zelk-sub/v1/password-reset");
const QString mePath = QStringLiteral("/wp-json/zelk-sub/v1/me");

Json body(const HttpTestServer::Request &request)
{
    // Parses a recorded request body, so tests check what the client actually sent rather than
    // what the user typed.
    return Json::parse(request.body.toStdString());
}

// The backend of a working account "lin" without an active subscription.
void serveAccount()
{
    FakeBackend &backend = FakeBackend::instance();
    // Login succeeds with a token and a display name, registration with 201, and `me` reports an
    // inactive subscription, which is why a successful login shows the expired banner.
    backend.route(tokenPath, [](const auto &) {
        return FakeBackend::json(200, R"({"token":"t0ken","user_nicename":"lin","user_email":"lin@example.com",
                                          "user_display_name":"林晓"})");
    });
    backend.route(registerPath, [](const auto &) { return FakeBackend::json(201, R"({"success":true})"); });
    backend.route(mePath, [](const auto &) {
        return FakeBackend::json(200, R"({"user":{"login":"lin"},"summary":{"active":false}})");
    });
}

class LoginScreensTest : public ::testing::Test {
protected:
    void start(WorldOptions options = {})
    {
        // The keychain is forced on for every test; the remembered-login test depends on it.
        options.keychain = true;
        world = std::make_unique<World>(std::move(options));
        world->start();
        // Constructing the World resets the backend, so the working account is routed after it.
        serveAccount();
        // Hiding the toast here means later toast() checks only see text caused by the test.
        Toaster::of(world->window()).hide();
    }
    template <typename T>
    T *find(const QString &name) const
    {
        return world->window()->findChild<T *>(name);
    }
    // The dialog on display (a closed one may wait for its deletion).
    QWidget *shownDialog(const QString &name) const
    {
        for (QWidget *dialog : world->window()->findChildren<QWidget *>(name))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    QWidget *openDialog()
    {
        // With nobody logged in, clicking the banner opens the login dialog.
        click(find<QWidget>(QStringLiteral("subscriptionBanner")));
        auto *dialog = shownDialog(QStringLiteral("loginDialog"));
        EXPECT_TRUE(dialog && dialog->isVisible());
        return dialog;
    }
    LoginPage *openLoginPage()
    {
        auto *page = new LoginPage(world->auth());
        world->shell()->navigator()->push(page);
        return page;
    }
    // The register screen, reached from the login screen as a user does.
    RegisterPage *openRegisterPage(LoginPage *login)
    {
        click(button(login, "goToRegisterButton"));
        // The cast gives nullptr if anything but a register page is current, which callers assert
        // against.
        return qobject_cast<RegisterPage *>(world->shell()->navigator()->currentWidget());
    }
    static void submitRegistration(RegisterPage *page, const QString &username, const QString &email,
                                   const QString &password, const QString &confirmation)
    {
        type(page, "username", username);
        type(page, "email", email);
        type(page, "password", password);
        type(page, "confirmation", confirmation);
        // Pressing Return in the last field submits the form the way a user would, without the
        // register button.
        QTest::keyClick(input(page, "confirmation"), Qt::Key_Return);
    }
    static QLineEdit *input(QWidget *view, const char *name)
    {
        // Fields follow a naming pattern: "username" finds "usernameInput".
        return view->findChild<QLineEdit *>(QString::fromLatin1(name) + QStringLiteral("Input"));
    }
    static QString error(QWidget *view, const char *name)
    {
        // An empty string means the field has no error.
        return view->findChild<FormField *>(QString::fromLatin1(name) + QStringLiteral("Field"))->error();
    }
    static void type(QWidget *view, const char *name, const QString &text)
    {
        QLineEdit *field = input(view, name);
        // keyClicks appends, so the field is cleared first; table rows reuse the same field.
        field->clear();
        QTest::keyClicks(field, text);
    }
    static QPushButton *button(QWidget *view, const char *name)
    {
        return view->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Both helpers read the window's single Toaster, so they reflect the toast currently held, not
    // a history.
    QString toast() const { return Toaster::of(world->window()).text(); }
    ToastKind toastKind() const { return Toaster::of(world->window()).kind(); }

    std::unique_ptr<World> world;
};

TEST_F(LoginScreensTest, LoginDialogChecksEachFieldOnSubmitAndSendsWhatPasses)
{
    struct Case {
        const char *what;
        bool registering;
        QString username, email, password;
        QString usernameError, emailError, passwordError; // all empty: sent
    };
    const QList<Case> cases{
        {"all empty", false, {}, {}, {}, "请输入用户名", {}, "请输入密码"},
        {"blank user name", false, "   ", {}, "pw", "请输入用户名", {}, {}},
        {"blank password is sent as typed", false, " lin ", {}, "   ", {}, {}, {}},
        {"register without e-mail", true, "lin", {}, "secret", {}, "请输入邮箱", {}},
        {"register e-mail without @", true, "lin", "lin.example.com", "secret", {}, "邮箱格式不正确", {}},
        {"short name, e-mail without dot, short password pass here", true, "  ab  ", "a@b", "12345", {}, {}, {}},
    };
    start();
    FakeBackend &backend = FakeBackend::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counts taken before each row make the request checks per-row deltas.
        const qsizetype logins = backend.requests(tokenPath).size();
        const qsizetype registrations = backend.requests(registerPath).size();
        // A refused login gives each row that sends a known error toast to wait for; serveAccount
        // at the row's end restores the working route.
        backend.route(tokenPath, [](const auto &) { return FakeBackend::json(403, R"({"message":"用户名或密码错误"})"); });
        QWidget *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        if (c.registering)
            click(button(dialog, "switchModeButton"));
        type(dialog, "username", c.username);
        if (c.registering)
            type(dialog, "email", c.email);
        type(dialog, "password", c.password);
        // Return in the password field submits the form.
        QTest::keyClick(input(dialog, "password"), Qt::Key_Return);

        EXPECT_EQ(error(dialog, "username"), c.usernameError);
        EXPECT_EQ(error(dialog, "email"), c.emailError);
        EXPECT_EQ(error(dialog, "password"), c.passwordError);
        const bool sent = c.usernameError.isEmpty() && c.emailError.isEmpty() && c.passwordError.isEmpty();
        if (!sent) {
            // Letting pending events run first means any request the dialog queued would already
            // show up in the counts.
            settle();
            EXPECT_EQ(backend.requests(tokenPath).size(), logins);
            EXPECT_EQ(backend.requests(registerPath).size(), registrations);
        } else if (c.registering) {
            backend.route(registerPath, [](const auto &) { return FakeBackend::json(409, R"({"message":"用户名已存在"})"); });
            ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("用户名已存在"); }));
            const Json sentBody = body(backend.requests(registerPath).last());
            // The sent username is trimmed, while email and password keep the short values the
            // dialog let through.
            EXPECT_EQ(sentBody["username"], "ab");
            EXPECT_EQ(sentBody["email"], "a@b");
            EXPECT_EQ(sentBody["password"], "12345");
        } else {
            ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("用户名或密码错误"); }));
            const Json sentBody = body(backend.requests(tokenPath).last());
            EXPECT_EQ(sentBody["username"], "lin");
            EXPECT_EQ(sentBody["password"], "   ");
        }
        // Escape closes the dialog so the next row opens a fresh one from the banner.
        QTest::keyClick(dialog, Qt::Key_Escape);
        settle();
        serveAccount();
    }
}

TEST_F(LoginScreensTest, FailedLoginKeepsTheDialogAsTypedAndSwitchingModeKeepsTheFields)
{
    start();
    FakeBackend::instance().route(tokenPath,
                                  [](const auto &) { return FakeBackend::json(403, R"({"message":"密码错误"})"); });
    QWidget *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogHeading"))->text(), QStringLiteral("欢迎回来"));
    type(dialog, "username", QStringLiteral("lin"));
    type(dialog, "password", QStringLiteral("wrong"));
    click(button(dialog, "submitButton"));
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("密码错误"); }));
    // A refused login must leave everything as typed and the submit button usable, with nobody
    // logged in.
    EXPECT_EQ(toastKind(), ToastKind::error);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(input(dialog, "username")->text(), QStringLiteral("lin"));
    EXPECT_EQ(input(dialog, "password")->text(), QStringLiteral("wrong"));
    EXPECT_TRUE(button(dialog, "submitButton")->isEnabled());
    EXPECT_FALSE(world->auth().state().user.has_value());

    click(button(dialog, "switchModeButton"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogHeading"))->text(), QStringLiteral("创建账号"));
    EXPECT_EQ(button(dialog, "submitButton")->text(), QStringLiteral("注册并登录"));
    EXPECT_TRUE(input(dialog, "email")->isVisible());
    EXPECT_FALSE(button(dialog, "forgotPasswordButton")->isVisible());
    type(dialog, "email", QStringLiteral("lin@example.com"));
    // Switching to login mode hides the email field and switching back shows it again; its text
    // must survive both.
    click(button(dialog, "switchModeButton"));
    click(button(dialog, "switchModeButton"));
    EXPECT_EQ(input(dialog, "username")->text(), QStringLiteral("lin"));
    EXPECT_EQ(input(dialog, "email")->text(), QStringLiteral("lin@example.com")) << "the hidden field keeps its text";
    EXPECT_EQ(input(dialog, "password")->text(), QStringLiteral("wrong"));
}

TEST_F(LoginScreensTest, DialogLoginClosesShowsTheUserAndIsRememberedForNextTime)
{
    start();
    QWidget *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The password starts hidden; the visibility widget toggles it to normal echo.
    EXPECT_TRUE(input(dialog, "password")->echoMode() == QLineEdit::Password);
    click(dialog->findChild<QWidget *>(QStringLiteral("passwordVisibility")));
    EXPECT_TRUE(input(dialog, "password")->echoMode() == QLineEdit::Normal);
    // The blanks around the name are trimmed before it is remembered, while the inner blank of the
    // password is kept.
    type(dialog, "username", QStringLiteral("  lin "));
    type(dialog, "password", QStringLiteral("s3cret pass"));
    // The dialog may be deleted after it closes, so a QPointer avoids a dangling pointer in the
    // check below.
    QPointer<QWidget> guard(dialog);
    click(button(dialog, "submitButton"));
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("登录成功"); }));
    EXPECT_EQ(toastKind(), ToastKind::success);
    // Either deleted or hidden counts as closed.
    EXPECT_TRUE(!guard || !guard->isVisible());
    ASSERT_TRUE(waitUntil([&] { return world->auth().state().subscription.has_value(); }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("bannerTitle"))->text(), QStringLiteral("林晓"));
    // `me` reports an inactive subscription, so the banner shows the expired subtitle and offers
    // to subscribe.
    EXPECT_EQ(find<QLabel>(QStringLiteral("bannerSubtitle"))->text(), QStringLiteral("订阅已过期"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("bannerSubscribeButton"))->isVisible());

    // Both views read the remembered login (from the Secret Service) when they open.
    LoginPage *page = openLoginPage();
    EXPECT_EQ(input(page, "username")->text(), QStringLiteral("lin"));
    EXPECT_EQ(input(page, "password")->text(), QStringLiteral("s3cret pass"));
}

TEST_F(LoginScreensTest, LoginPageIsBusyWhileTheRequestRunsAndShowsTheTransportError)
{
    // A short deadline makes the unanswered request fail within the test's wait.
    start({.backendDeadline = std::chrono::milliseconds(1500)});
    // Returning nullopt sends no reply at all.
    FakeBackend::instance().route(tokenPath, [](const auto &) { return std::nullopt; }); // never answers
    LoginPage *page = openLoginPage();
    QPointer<LoginPage> guard(page);
    type(page, "username", QStringLiteral("lin"));
    type(page, "password", QStringLiteral("secret"));
    QPushButton *login = button(page, "loginButton");
    EXPECT_EQ(login->text(), QStringLiteral("登 录"));
    click(login);

    // Checked right after the click, so the loading state and disabled buttons must be set before
    // any answer arrives.
    ASSERT_TRUE(world->auth().state().isLoading);
    EXPECT_FALSE(login->isEnabled());
    EXPECT_TRUE(page->findChild<Spinner *>(QStringLiteral("loginButtonSpinner"))->isVisible());
    EXPECT_FALSE(button(page, "goToRegisterButton")->isEnabled());
    EXPECT_FALSE(button(page, "forgotPasswordButton")->isEnabled());

    // Loading ends once the deadline passes.
    ASSERT_TRUE(waitUntil([&] { return !world->auth().state().isLoading; }));
    settle();
    EXPECT_EQ(toastKind(), ToastKind::error);
    EXPECT_FALSE(toast().isEmpty()) << "the transport's own text";
    ASSERT_TRUE(guard);
    // A failed login keeps the page open, with its buttons usable again.
    EXPECT_FALSE(page->isFinished());
    EXPECT_TRUE(login->isEnabled());
    EXPECT_EQ(login->text(), QStringLiteral("登 录"));
    EXPECT_TRUE(button(page, "goToRegisterButton")->isEnabled());
}

TEST_F(LoginScreensTest, RegisterPageChecksEachFieldOnSubmit)
{
    struct Case {
        const char *what;
        QString username, email, password, confirmation;
        QString usernameError, emailError, passwordError, confirmationError;
    };
    const QList<Case> cases{
        {"all empty", {}, {}, {}, {}, "请输入用户名", "请输入邮箱", "请输入密码", "请确认密码"},
        {"two characters within blanks", "  ab  ", "a@b.c", "123456", "123456", "用户名至少 3 个字符", {}, {}, {}},
        {"e-mail without a dot", "abc", "a@b", "123456", "123456", {}, "邮箱格式不正确", {}, {}},
        {"e-mail without @", "abc", "a.b", "123456", "123456", {}, "邮箱格式不正确", {}, {}},
        {"five characters", "abc", "a@b.c", "1 2 3", "1 2 3", {}, {}, "密码至少 6 位", {}},
        {"confirmation with a trailing blank", "abc", "a@b.c", "123456", "123456 ", {}, {}, {}, "两次输入的密码不一致"},
    };
    start();
    const qsizetype registrations = FakeBackend::instance().requests(registerPath).size();
    RegisterPage *page = openRegisterPage(openLoginPage());
    ASSERT_NE(page, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row refills every field, since type() clears first, so one row's errors do not
        // carry into the next.
        submitRegistration(page, c.username, c.email, c.password, c.confirmation);
        EXPECT_EQ(error(page, "username"), c.usernameError);
        EXPECT_EQ(error(page, "email"), c.emailError);
        EXPECT_EQ(error(page, "password"), c.passwordError);
        EXPECT_EQ(error(page, "confirmation"), c.confirmationError);
    }
    settle();
    // None of the rows pass validation, so the register count must not have moved.
    EXPECT_EQ(FakeBackend::instance().requests(registerPath).size(), registrations) << "nothing is sent";
}

TEST_F(LoginScreensTest, RegistrationLogsInAndReturnsPastTheLoginPage)
{
    start();
    LoginPage *login = openLoginPage();
    QPointer<LoginPage> loginGuard(login);
    RegisterPage *page = openRegisterPage(login);
    ASSERT_NE(page, nullptr);
    QPointer<RegisterPage> registerGuard(page);
    // Username and e-mail are trimmed before sending; the password keeps its inner blank.
    submitRegistration(page, QStringLiteral(" lin "), QStringLiteral(" lin@example.com "), QStringLiteral("secret 1"),
                       QStringLiteral("secret 1"));

    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("注册成功，已自动登录"); }));
    EXPECT_EQ(toastKind(), ToastKind::success);
    // A successful registration logs in and closes both the register page and the login page
    // beneath it, leaving home on top.
    ASSERT_TRUE(waitUntil([&] { return !registerGuard && !loginGuard; })) << "both screens closed";
    EXPECT_EQ(world->shell()->navigator()->currentWidget(), world->home());
    const Json sent = body(FakeBackend::instance().requests(registerPath).last());
    EXPECT_EQ(sent["username"], "lin");
    EXPECT_EQ(sent["email"], "lin@example.com");
    EXPECT_EQ(sent["password"], "secret 1");
    ASSERT_TRUE(world->auth().state().user.has_value());
    // The remembered username is the trimmed one.
    EXPECT_EQ(world->settings().savedLoginUsername(), QStringLiteral("lin"));
}

TEST_F(LoginScreensTest, RefusedRegistrationKeepsThePageAsTypedAndUsable)
{
    start();
    FakeBackend::instance().route(registerPath, [](const auto &) {
        // The message is wrapped in a paragraph tag, and the toast below expects the text without
        // it.
        return FakeBackend::json(400, R"({"code":"exists","message":"<p>用户名已存在</p>"})");
    });
    const qsizetype logins = FakeBackend::instance().requests(tokenPath).size();
    RegisterPage *page = openRegisterPage(openLoginPage());
    ASSERT_NE(page, nullptr);
    QPointer<RegisterPage> guard(page);
    submitRegistration(page, QStringLiteral("lin"), QStringLiteral("lin@example.com"), QStringLiteral("secret 1"),
                       QStringLiteral("secret 1"));

    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("用户名已存在"); }));
    EXPECT_EQ(toastKind(), ToastKind::error);
    ASSERT_TRUE(waitUntil([&] { return !world->auth().state().isLoading; }));
    settle();
    ASSERT_TRUE(guard);
    EXPECT_EQ(world->shell()->navigator()->currentWidget(), page);
    EXPECT_TRUE(button(page, "registerButton")->isEnabled());
    EXPECT_EQ(input(page, "username")->text(), QStringLiteral("lin"));
    EXPECT_EQ(input(page, "password")->text(), QStringLiteral("secret 1"));
    EXPECT_FALSE(world->auth().state().user.has_value());
    // A refused registration must not fall through to a login or remember any credentials.
    EXPECT_EQ(FakeBackend::instance().requests(tokenPath).size(), logins) << "no login after a refusal";
    EXPECT_TRUE(world->settings().savedLoginUsername().isEmpty());
}

TEST_F(LoginScreensTest, PasswordResetAsksForTheAccountAndReportsTheOutcome)
{
    start();
    FakeBackend &backend = FakeBackend::instance();
    LoginPage *page = openLoginPage();

    // Blanks only: the dialog starts empty and sends nothing.
    type(page, "username", QStringLiteral("   "));
    click(button(page, "forgotPasswordButton"));
    auto *dialog = shownDialog(QStringLiteral("passwordResetDialog"));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(input(dialog, "resetLogin")->text(), QString());
    EXPECT_TRUE(input(dialog, "resetLogin")->hasFocus());
    // Sending with an empty field makes no request.
    click(button(dialog, "sendButton"));
    settle();
    EXPECT_TRUE(backend.requests(resetPath).isEmpty());

    struct Case {
        const char *what;
        int status;
        QByteArray answer;
        QString toast;
        ToastKind kind;
    };
    const QList<Case> cases{
        {"sent", 200, R"({"success":true})", "如果账号存在，重置密码邮件将发送到绑定邮箱", ToastKind::success},
        {"refused with a message", 429, R"({"message":"请求过于频繁"})", "请求过于频繁", ToastKind::error},
        {"refused without one", 500, "", "找回密码失败", ToastKind::error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The row is captured by value because the route outlives this loop iteration.
        backend.route(resetPath, [c](const auto &) { return FakeBackend::json(c.status, c.answer); });
        // Hiding the previous row's toast means the wait below only matches this row's toast.
        Toaster::of(world->window()).hide();
        // The login page's name field prefills the reset dialog, trimmed.
        type(page, "username", QStringLiteral(" lin@example.com "));
        click(button(page, "forgotPasswordButton"));
        dialog = shownDialog(QStringLiteral("passwordResetDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(input(dialog, "resetLogin")->text(), QStringLiteral("lin@example.com"));
        click(button(dialog, "sendButton"));
        ASSERT_TRUE(waitUntil([&] { return toast() == c.toast; }));
        EXPECT_EQ(toastKind(), c.kind);
        EXPECT_EQ(body(backend.requests(resetPath).last())["login"], "lin@example.com");
    }
}

} // namespace

namespace {

// A backend answer whose body never comes: the call ends at the deadline.
std::optional<HttpTestServer::Reply> neverAnswered(const HttpTestServer::Request &)
{
    // An ordinary success reply; only stallAfter differs.
    HttpTestServer::Reply reply = FakeBackend::json(200, R"({"success":true})");
    reply.stallAfter = 0;
    return reply;
}

} // namespace

TEST_F(LoginScreensTest, TheLoginDialogShowsItIsWorkingAndTakesOneSubmitAtATime)
{
    const struct {
        bool registering;
        QString path, working, idle;
    } cases[] = {
        {false, tokenPath, QStringLiteral("登录中…"), QStringLiteral("登录")},
        {true, registerPath, QStringLiteral("注册中…"), QStringLiteral("注册并登录")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.working.toStdString());
        // Each case gets a fresh World with a short deadline; assigning it destroys the previous
        // one.
        start(WorldOptions{.backendDeadline = std::chrono::milliseconds(1500)});
        FakeBackend::instance().route(c.path, neverAnswered);
        QWidget *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        if (c.registering) {
            click(button(dialog, "switchModeButton"));
            type(dialog, "email", QStringLiteral("lin@example.com"));
        }
        type(dialog, "username", QStringLiteral("lin"));
        type(dialog, "password", QStringLiteral("secret"));
        QPushButton *submit = button(dialog, "submitButton");
        const qsizetype before = FakeBackend::instance().requests(c.path).size();
        click(submit);
        // These are read right after the click, so the busy state must be set before the stalled
        // request ends.
        EXPECT_FALSE(submit->isEnabled());
        EXPECT_EQ(submit->text(), c.working);
        EXPECT_FALSE(button(dialog, "switchModeButton")->isEnabled());
        if (!c.registering) {
            // The screenshot directory is created first, since save() does not create directories.
            QDir().mkpath(QStringLiteral(TARVO_SCREENSHOT_DIR));
            EXPECT_TRUE(world->window()->grab().save(QStringLiteral(TARVO_SCREENSHOT_DIR "/login_dialog_working.png")));
        }
        // The extra clicks below must land while the request is in flight, so the test waits until
        // the backend has seen it.
        ASSERT_TRUE(waitUntil([&] { return FakeBackend::instance().requests(c.path).size() > before; }));
        click(submit);
        QTest::keyClick(input(dialog, "password"), Qt::Key_Return);

        // The wait allows well over the 1.5 s deadline before the dialog must be idle again.
        ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); }, std::chrono::seconds(10)));
        EXPECT_EQ(submit->text(), c.idle);
        EXPECT_TRUE(button(dialog, "switchModeButton")->isEnabled());
        EXPECT_EQ(toastKind(), ToastKind::error) << "the deadline passed";
        EXPECT_TRUE(dialog->isVisible());
        // The second click and the Return press while busy must not have sent anything more.
        EXPECT_EQ(FakeBackend::instance().requests(c.path).size() - before, 1) << "one request, however often asked";
    }
}
