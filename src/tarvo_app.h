#pragma once

#include <QWidget>

class ServiceContainer;

// The root of the user interface: the theme and the main window's content.
class TarvoApp : public QWidget {
    Q_OBJECT
public:
    explicit TarvoApp(QWidget *parent = nullptr);

    // Puts the application's screens into the window once the services exist.
    void attach(ServiceContainer &services);

    static constexpr int windowWidth = 420;
    static constexpr int windowHeight = 640;
    static constexpr int minimumWidth = 380;
    static constexpr int minimumHeight = 580;

    // Size, minimum size, title and the position centred on the screen.
    void applyWindowOptions();
    static void applyTheme();

private:
    ServiceContainer *services_ = nullptr;
};
