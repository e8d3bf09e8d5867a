#include "tarvo_app.h"

#include "app_shell.h"
#include "pages/widgets/style.h"
#include "common/service_container.h"
#include "pages/widgets/toast.h"
#include "services/system_proxy_service.h"
#include "shell/tray_service.h"

#include <QApplication>
#include <QIcon>
#include <QFont>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

TarvoApp::TarvoApp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TarvoApp::attach(ServiceContainer &services, std::function<void()> endProcess)
{
    shell_ = new AppShell(services, this, std::move(endProcess));
    layout()->addWidget(shell_);
    shell_->show();
    // Told during a connect: queued behind the connect's own toast.
    services.get<SystemProxyService>().setNoticeHandler([this](const QString &text) {
        QTimer::singleShot(0, this, [this, text] { Toaster::of(this).queue(text, ToastKind::info, Toaster::errorDuration); });
    });
}

void TarvoApp::applyWindowOptions()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    resize(windowWidth, windowHeight);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(windowWidth / 2, windowHeight / 2));
    }
    setMinimumSize(minimumWidth, minimumHeight);
    setWindowTitle(QStringLiteral("Tarvo"));
    setWindowIcon(TrayService::appIcon());
}

void TarvoApp::applyTheme()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette;
    const QColor white(Qt::white);
    palette.setColor(QPalette::Window, white);
    palette.setColor(QPalette::Base, white);
    palette.setColor(QPalette::AlternateBase, style::track);
    palette.setColor(QPalette::WindowText, style::text);
    palette.setColor(QPalette::Text, style::text);
    palette.setColor(QPalette::ButtonText, style::text);
    palette.setColor(QPalette::Button, white);
    palette.setColor(QPalette::Highlight, style::seed);
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::Link, style::seed);
    palette.setColor(QPalette::PlaceholderText, style::secondaryText);
    palette.setColor(QPalette::ToolTipBase, QColor(0x3C, 0x40, 0x43));
    palette.setColor(QPalette::ToolTipText, white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, style::alpha(style::text, 0.38));
    palette.setColor(QPalette::Disabled, QPalette::Text, style::alpha(style::text, 0.38));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, style::alpha(style::text, 0.38));
    QApplication::setPalette(palette);

    QFont font;
    font.setFamilies(style::fontFamilies());
    font.setPixelSize(14);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);

    qApp->setStyleSheet(styleSheet());
}

QString TarvoApp::styleSheet()
{
    return QStringLiteral(R"(
#mainWindow, Page, HomePage { background: #FFFFFF; }
#titleBar { background: #FFFFFF; }

QToolTip { background: #3C4043; color: #FFFFFF; border: none; border-radius: 6px; padding: 5px 8px; }

QPushButton {
    border: none; border-radius: 20px; min-height: 40px; padding: 0 20px;
    background: transparent; color: #1A73E8; font-weight: 600;
}
QPushButton:focus { outline: none; }
QPushButton[variant="text"] { padding: 0 12px; min-height: 36px; border-radius: 18px; }
QPushButton[variant="text"]:hover { background: rgba(26, 115, 232, 0.08); }
QPushButton[variant="text"]:pressed { background: rgba(26, 115, 232, 0.16); }
QPushButton[variant="text"]:disabled { color: rgba(32, 33, 36, 0.38); }
QPushButton[variant="neutral"] { color: #5F6368; }
QPushButton[variant="neutral"]:hover { background: #F1F3F4; }
QPushButton[variant="neutral"]:pressed { background: #E8EAED; }
QPushButton[variant="green"] { background: #1E8E3E; color: #FFFFFF; }
QPushButton[variant="green"]:hover { background: #188038; }
QPushButton[variant="green"]:pressed { background: #137333; }
QPushButton[variant="green"]:disabled { background: #7DBF8E; color: #FFFFFF; }
QPushButton[variant="yellow"] {
    background: #FBBC04; color: #FFFFFF; min-height: 34px; border-radius: 17px; padding: 0 18px;
}
QPushButton[variant="yellow"]:hover { background: #F9AB00; }
QPushButton[variant="yellow"]:pressed { background: #F29900; }
QPushButton[variant="blue"] { background: #1A73E8; color: #FFFFFF; }
QPushButton[variant="blue"]:hover { background: #1967D2; }
QPushButton[variant="blue"]:pressed { background: #185ABC; }
QPushButton[variant="blue"]:disabled { background: #8AB4F8; color: #FFFFFF; }
QPushButton[variant="outlined"] { border: 1px solid #DADCE0; padding: 0 19px; }
QPushButton[variant="outlined"]:hover { background: rgba(26, 115, 232, 0.06); }
QPushButton[variant="outlined"]:pressed { background: rgba(26, 115, 232, 0.12); }
QPushButton[variant="outlined"]:disabled { color: rgba(32, 33, 36, 0.38); border-color: #E8EAED; }
QPushButton[variant="red"] { background: #D93025; color: #FFFFFF; }
QPushButton[variant="red"]:hover { background: #C5221F; }
QPushButton[variant="red"]:pressed { background: #B31412; }
QPushButton[tone="danger"] { color: #D93025; }
QPushButton[tone="danger"]:hover { background: rgba(217, 48, 37, 0.08); }
QPushButton[tone="danger"]:pressed { background: rgba(217, 48, 37, 0.14); }
QPushButton[tone="danger"]:disabled { color: rgba(32, 33, 36, 0.38); }
QPushButton[size="large"] { min-height: 48px; border-radius: 24px; font-size: 16px; }

QLineEdit {
    border: 1px solid #DADCE0; border-radius: 12px; padding: 0 14px;
    background: #FFFFFF; color: #202124; selection-background-color: #1A73E8;
    lineedit-password-character: 8226;
}
QLineEdit:hover { border-color: #BDC1C6; }
QLineEdit:focus { border: 2px solid #1A73E8; padding: 0 13px; }
QPlainTextEdit {
    border: 1px solid #DADCE0; border-radius: 12px; padding: 4px 6px;
    background: #FFFFFF; color: #202124; selection-background-color: #1A73E8;
}
QPlainTextEdit:hover { border-color: #BDC1C6; }
QPlainTextEdit:focus { border: 2px solid #1A73E8; padding: 3px 5px; }
QLineEdit:disabled { color: rgba(32, 33, 36, 0.5); background: #F8F9FA; border-color: #E8EAED; }
QLineEdit[invalid="true"] { border: 2px solid #D93025; padding: 0 13px; }

#subscriptionBanner, #nodeSelector {
    background: #FFFFFF; border: 1px solid #DADCE0; border-radius: 16px;
}
#subscriptionBanner[hovered="true"] { background: #F8F9FA; }
#dialogCard { background: #FFFFFF; border-radius: 20px; }
#nodePopupCard { background: #FFFFFF; border: 1px solid #E3E5E8; border-radius: 14px; }
#nodeList { background: transparent; border: none; outline: 0; }

QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }
QScrollBar::handle:vertical { background: #DADCE0; border-radius: 3px; min-height: 32px; margin: 0 2px; }
QScrollBar::handle:vertical:hover { background: #BDC1C6; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)");
}
