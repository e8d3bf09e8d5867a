#pragma once

#include <QWidget>

#include <functional>

class AppShell;
class ServiceContainer;

// The root of the user interface: the main window, its options and the theme.
// Its one screen is the application shell.
class TarvoApp : public QWidget {
    Q_OBJECT
public:
    explicit TarvoApp(QWidget *parent = nullptr);

    // Puts the shell into the window once the services exist. `endProcess`
    // runs after the quit sequence has destroyed the window.
    void attach(ServiceContainer &services, std::function<void()> endProcess);
    AppShell *shell() const { return shell_; }

    static constexpr int windowWidth = 420;
    static constexpr int windowHeight = 640;
    static constexpr int minimumWidth = 380;
    static constexpr int minimumHeight = 580;

    // Size and minimum size fitted to the screen's available area, centred
    // in it; title.
    void applyWindowOptions();
    // The light theme: palette, fonts and the style sheet, for the whole
    // application.
    static void applyTheme();
    static QString styleSheet();

private:
    AppShell *shell_ = nullptr;
};
