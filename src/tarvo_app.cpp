/*
 * Holds the main window and the look of the whole application. The constructor gives the window an
 * empty, margin-free vertical layout; attach later fills it with the application shell inside a
 * scroll area and routes the system proxy service's notices to toasts. applyWindowOptions sizes
 * and centres the window on the primary screen through placeWindow. applyTheme is static and sets
 * the Fusion style, palette, font and style sheet for every widget. attach relies on the layout
 * made in the constructor.
 */
#include "tarvo_app.h"

#include "app_shell.h"
#include "pages/widgets/style.h"
#include "common/service_container.h"
#include "pages/widgets/toast.h"
#include "services/system_proxy_service.h"
#include "shell/tray_service.h"
#include "window_placement.h"

#include <QApplication>
#include <QIcon>
#include <QFont>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

TarvoApp::TarvoApp(QWidget *parent) : QWidget(parent)
{
    // The object name lets the style sheet address this widget, and WA_StyledBackground makes a
    // plain QWidget subclass paint the background the style sheet gives it.
    setObjectName(QStringLiteral("mainWindow"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    // No margins, so the scroll area fills the window to its edges.
    layout->setContentsMargins(0, 0, 0, 0);
}

void TarvoApp::attach(ServiceContainer &services, std::function<void()> endProcess)
{
    // On a screen too small for the screens at the scaling in force, the
    // window is smaller than its content: that content scrolls instead of
    // being squeezed.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("windowScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget is stretched to the viewport while there is room; scroll bars appear only
    // once the viewport is smaller than the shell's minimum size.
    scroll->setWidgetResizable(true);
    shell_ = new AppShell(services, this, std::move(endProcess));
    scroll->setWidget(shell_);
    // layout() is the QVBoxLayout made in the constructor.
    layout()->addWidget(scroll);
    shell_->show();
    // Told during a connect: queued behind the connect's own toast.
    services.get<SystemProxyService>().setNoticeHandler([this](const QString &text) {
        // The zero-delay timer puts the toast on the event queue instead of showing it inside the
        // handler. With `this` as the timer's context, the call is dropped if the window is
        // destroyed before the timer fires.
        QTimer::singleShot(0, this, [this, text] { Toaster::of(this).queue(text, ToastKind::info, Toaster::errorDuration); });
    });
}

void TarvoApp::applyWindowOptions()
{
    // setWindowFlags replaces every flag, so each button the title bar should keep is listed here.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    const QSize designed(windowWidth, windowHeight);
    // With no primary screen the area is exactly the designed size plus the frame allowance.
    // placeWindow then returns the designed size at (0, 0).
    QRect available(QPoint(0, 0), designed + windowFrameAllowance);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry();
    // Example: an available area of 1366×728 at (0, 0) leaves 1350×680 of room. The size stays
    // 420×640, the minimum stays 380×580, and the 436×688 frame is placed at ((1366−436)/2,
    // (728−688)/2) = (465, 20).
    const WindowPlacement placement = placeWindow(available, designed, QSize(minimumWidth, minimumHeight));
    setMinimumSize(placement.minimumSize);
    resize(placement.size);
    move(placement.position);
    setWindowTitle(QStringLiteral("Tarvo"));
    // The same icon the tray uses when no status dot is drawn.
    setWindowIcon(TrayService::appIcon());
}

void TarvoApp::applyTheme()
{
    // Fusion draws the same on every platform and takes its colours from the palette set below.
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
    palette.setColor(QPalette::ToolTipBase, style::tooltip);
    palette.setColor(QPalette::ToolTipText, white);
    // Disabled text is the normal text colour at 38% opacity, for labels, inputs and buttons
    // alike.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, style::alpha(style::text, 0.38));
    palette.setColor(QPalette::Disabled, QPalette::Text, style::alpha(style::text, 0.38));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, style::alpha(style::text, 0.38));
    QApplication::setPalette(palette);

    QFont font;
    font.setFamilies(style::fontFamilies());
    // The size is given in pixels, not points.
    font.setPixelSize(14);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);

    // The style sheet goes last, on top of the palette and the font set above.
    qApp->setStyleSheet(styleSheet());
}

QString TarvoApp::styleSheet()
{
    return style::applicationStyleSheet();
}
