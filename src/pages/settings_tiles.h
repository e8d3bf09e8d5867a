#pragma once

// The parts of the settings screen that hold state of their own or react to
// clicks.

#include "controllers/app_controller.h"

#include "pages/widgets/clickable_card.h"

#include <QCoro/QCoroTask>

class ActionButton;
class CircleBadge;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class PreferencesController;
class ToggleSwitch;

// The account entry: a round avatar (green when highlighted, light grey
// otherwise), a bold title over a grey subtitle, and a chevron. The whole
// row is clickable.
class AccountTile : public ClickableCard {
    Q_OBJECT
    Q_PROPERTY(bool highlighted READ isHighlighted)
public:
    explicit AccountTile(QWidget *parent = nullptr);

    void setLook(const QString &title, const QString &subtitle, bool highlighted);
    QString title() const;
    QString subtitle() const;
    bool isHighlighted() const { return highlighted_; }

private:
    CircleBadge *avatar_;
    QLabel *title_;
    QLabel *subtitle_;
    bool highlighted_ = false;
};

// The user's own subscription URL: saved and parsed at once, and put back as
// it was when the new one cannot be parsed.
class SubscriptionUrlTile : public QWidget {
    Q_OBJECT
public:
    explicit SubscriptionUrlTile(AppController &app, QWidget *parent = nullptr);

    QCoro::Task<void> _saveAndRefresh();
    QCoro::Task<void> _restoreDefault();

    // "2026-12-17 10:32" in local time, or "暂无" before the first success.
    static QString lastRefreshText(const std::optional<QDateTime> &at);
    // "已用 12.3 GB / 100.0 GB · 2027-01-31 到期", as much of it as the
    // subscription says; empty when it says nothing.
    static QString usageText(const SubscriptionUsage &usage);

private:
    void render(const AppState &state);
    void _ensureInit();
    void setBusy(bool busy);

    AppController &app_;
    QLabel *explanation_;
    QLabel *lastRefresh_;
    QLabel *usage_;
    QLineEdit *field_;
    ActionButton *restore_;
    ActionButton *save_;
    bool filled_ = false;
    StateHolder<AppState>::Subscription subscription_;
};

// The extra domains that PAC mode sends through the proxy, one a line.
class CustomProxyDomainsTile : public QWidget {
    Q_OBJECT
public:
    explicit CustomProxyDomainsTile(AppController &app, QWidget *parent = nullptr);

    QCoro::Task<void> _save();

private:
    void _ensureInit();
    void setBusy(bool busy);
    void fitHeight();

    AppController &app_;
    QPlainTextEdit *field_;
    ActionButton *save_;
    bool filled_ = false;
};

// How latencies are tested: the automatic choice of the fastest node (a
// switch, stored at once) and the probe URL of the real delay test.
class LatencyTile : public QWidget {
    Q_OBJECT
public:
    explicit LatencyTile(AppController &app, QWidget *parent = nullptr);

    QCoro::Task<void> _toggleAutoSelect(bool on);
    QCoro::Task<void> _saveProbeUrl();

private:
    void renderAutoSelect();
    void showProbeUrl(const QString &url);

    AppController &app_;
    ToggleSwitch *autoSelect_;
    QLineEdit *probeUrl_;
    ActionButton *save_;
};

// The language of the interface: follow the system, Simplified Chinese or
// English. The choice is stored at once and takes effect at the next start,
// which the tile says until then.
class LanguageTile : public QWidget {
    Q_OBJECT
public:
    explicit LanguageTile(PreferencesController &preferences, QWidget *parent = nullptr);

    QCoro::Task<void> _choose(int index);

private:
    void renderRestartNote();

    PreferencesController &preferences_;
    QComboBox *choice_;
    QLabel *restartNote_;
};

// The fixed notice about other proxy programs and where to ask for help.
class CompatNotice : public QFrame {
    Q_OBJECT
public:
    explicit CompatNotice(QWidget *parent = nullptr);

    static const QString supportEmail;
};
