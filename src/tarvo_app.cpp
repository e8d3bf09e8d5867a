#include "tarvo_app.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

TarvoApp::TarvoApp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Tarvo"), this);
    title->setObjectName(QStringLiteral("startingTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}

void TarvoApp::attach(ServiceContainer &services)
{
    services_ = &services;
}

void TarvoApp::applyWindowOptions()
{
    setWindowTitle(QStringLiteral("Tarvo"));
    resize(windowWidth, windowHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(windowWidth / 2, windowHeight / 2));
    }
}

void TarvoApp::applyTheme()
{
    QPalette palette;
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor text(0x20, 0x21, 0x24);
    const QColor seed(0x1A, 0x73, 0xE8);
    palette.setColor(QPalette::Window, white);
    palette.setColor(QPalette::Base, white);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Button, white);
    palette.setColor(QPalette::Highlight, seed);
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x5F, 0x63, 0x68));
    QApplication::setPalette(palette);

    QFont font(QStringLiteral("Roboto"));
#ifdef Q_OS_WIN
    font.setFamilies({QStringLiteral("Roboto"), QStringLiteral("Microsoft YaHei UI")});
#else
    font.setFamilies({QStringLiteral("Roboto"), QStringLiteral("Noto Sans CJK SC")});
#endif
    font.setPointSize(10);
    QApplication::setFont(font);
}
