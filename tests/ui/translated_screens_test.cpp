// Every screen in both languages of the interface, reached the way a user
// reaches it. Each state is saved as a picture (screenshots/zh_*.png and
// en_*.png) and checked for texts that do not fit their widget.
#include "ui/ui_world.h"

#include "app_shell.h"
#include "i18n/ui_language.h"
#include "pages/login_page.h"
#include "pages/page.h"
#include "pages/register_page.h"
#include "pages/settings_page.h"
#include "pages/widgets/toast.h"

#include "support/wait.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace ui_test;
using testing_support::waitUntil;

namespace {

const QString folder = QStringLiteral(TARVO_SCREENSHOT_DIR);

QString describe(const QWidget *widget, const QString &text)
{
    return QStringLiteral("%1 \"%2\" (%3 px wide)").arg(widget->objectName(), text).arg(widget->width());
}

// The visible texts under `root` that their widget cuts off: a one-line
// label or a button narrower than its text, a wrapped label shorter than its
// lines.
QStringList clippedTexts(QWidget *root)
{
    QStringList clipped;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0)
            continue;
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + 1)
                clipped.append(describe(label, label->text()));
        } else if (label->fontMetrics().boundingRect(QRect(), 0, label->text()).width() > room.width()) {
            clipped.append(describe(label, label->text()));
        }
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty())
            continue;
        if (button->minimumSizeHint().width() > button->width())
            clipped.append(describe(button, button->text()));
    }
    return clipped;
}

class TranslatedScreens : public ::testing::TestWithParam<UiLanguage> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installUiLanguage(GetParam()));
        world = std::make_unique<World>();
        world->start();
        window = world->window();
        Toaster::of(window).hide();
    }
    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        world.reset();
        installUiLanguage(UiLanguage::chinese);
    }

    QString prefix() const { return GetParam() == UiLanguage::english ? QStringLiteral("en_") : QStringLiteral("zh_"); }

    // Saves the picture of `widget` and checks that none of its texts is cut.
    void look(QWidget *widget, const QString &name)
    {
        settle();
        QDir().mkpath(folder);
        EXPECT_TRUE(widget->grab().save(folder + u'/' + prefix() + name + QStringLiteral(".png"))) << name.toStdString();
        const QStringList clipped = clippedTexts(widget);
        EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << ": " << clipped.join(QStringLiteral("; ")).toStdString();
    }

    Navigator *navigator() const { return world->shell()->navigator(); }

    std::unique_ptr<World> world;
    TarvoApp *window = nullptr;
};

TEST_P(TranslatedScreens, Home)
{
    look(window, QStringLiteral("home"));
    click(window->findChild<QWidget *>(QStringLiteral("nodeDropDown")));
    auto *list = window->findChild<QListView *>(QStringLiteral("nodeList"));
    ASSERT_TRUE(list && list->isVisible());
    look(window, QStringLiteral("home_node_list"));
    QTest::keyClick(list, Qt::Key_Escape);
}

TEST_P(TranslatedScreens, Settings)
{
    auto *page = new SettingsPage(world->app(), world->auth(), world->account(), world->settings());
    navigator()->push(page);
    look(window, QStringLiteral("settings"));
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    look(scroll->widget(), QStringLiteral("settings_whole"));
}

TEST_P(TranslatedScreens, LoginRegisterAndPasswordReset)
{
    auto *login = new LoginPage(world->auth());
    navigator()->push(login);
    click(login->findChild<QPushButton *>(QStringLiteral("loginButton")));
    look(window, QStringLiteral("login_errors"));

    click(login->findChild<QPushButton *>(QStringLiteral("forgotPasswordButton")));
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget *>(QStringLiteral("passwordResetDialog")) != nullptr; }));
    look(window, QStringLiteral("password_reset"));
    QTest::keyClick(window->findChild<QWidget *>(QStringLiteral("passwordResetDialog")), Qt::Key_Escape);
    settle();

    click(login->findChild<QPushButton *>(QStringLiteral("goToRegisterButton")));
    auto *registration = qobject_cast<RegisterPage *>(navigator()->currentWidget());
    ASSERT_NE(registration, nullptr);
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("usernameInput")), QStringLiteral("li"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("emailInput")), QStringLiteral("li.example"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("passwordInput")), QStringLiteral("12345"));
    QTest::keyClicks(registration->findChild<QLineEdit *>(QStringLiteral("confirmationInput")), QStringLiteral("1234"));
    click(registration->findChild<QPushButton *>(QStringLiteral("registerButton")));
    look(window, QStringLiteral("register_errors"));
}

TEST_P(TranslatedScreens, SubscriptionFromTheClipboard)
{
    QGuiApplication::clipboard()->setText(FakeBackend::instance().url(QStringLiteral("/pasted/sub")));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    const auto dialog = [&] { return window->findChild<QWidget *>(QStringLiteral("subscriptionImportDialog")); };
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    look(window, QStringLiteral("clipboard_subscription"));
    click(dialog()->findChild<QPushButton *>(QStringLiteral("cancelButton")));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TranslatedScreens, ::testing::Values(UiLanguage::chinese, UiLanguage::english),
                         [](const auto &info) {
                             return std::string(info.param == UiLanguage::english ? "English" : "Chinese");
                         });

// The screens speak the language in force when they are built.
TEST(LanguageOfTheScreens, EnglishTextsDifferFromTheChineseOnes)
{
    World world;
    world.start(false);
    auto titleIn = [&](UiLanguage language) {
        EXPECT_TRUE(installUiLanguage(language));
        SettingsPage page(world.app(), world.auth(), world.account(), world.settings());
        const QLabel *title = page.findChild<QLabel *>(QStringLiteral("pageTitle"));
        return title ? title->text() : QString();
    };
    const QString chinese = titleIn(UiLanguage::chinese);
    const QString english = titleIn(UiLanguage::english);
    installUiLanguage(UiLanguage::chinese);
    EXPECT_EQ(chinese, QStringLiteral("设置"));
    EXPECT_EQ(english, QStringLiteral("Settings"));
}

} // namespace
