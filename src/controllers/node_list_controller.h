#pragma once

// Owns the node list of AppState: its four groups (premium, custom
// subscription, hand-imported, free) and their caches in the store, the
// subscription URL, the refresh and its automatic repeat, the premium group
// that follows the login, the hand-imported group, and which node is
// selected after the list changes.

#include "controllers/app_state.h"
#include "controllers/auth_controller.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class AccountService;
struct ClipboardOffer;
class ConnectionController;
class QTimer;
class SettingsService;
class SubscriptionService;

class NodeListController : private SessionFollower {
public:
    struct Services {
        SettingsService &settings;
        SubscriptionService &subscriptions;
        AccountService &account;
        AuthController &auth;
    };
    NodeListController(AppStore &store, ConnectionController &connection, Services services);
    ~NodeListController();
    Q_DISABLE_COPY_MOVE(NodeListController)

    // Publishes the cached nodes, refreshes the subscriptions and starts
    // refreshing them by itself every six hours.
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> refreshSubscription();
    // What failed in a refresh; each message names its subscription.
    struct RefreshReport {
        std::optional<Message> freeError;
        std::optional<Message> customError;
        // Both failures in one message, the one failure, or nothing.
        std::optional<Message> failures() const;
    };
    // Whether a refresh tells the user how it went, or only the log.
    enum class RefreshAnnouncement { toUser, toLogOnly };
    // The same refresh, telling what failed (nothing when one was running).
    QCoro::Task<RefreshReport> refreshSources(RefreshAnnouncement announcement = RefreshAnnouncement::toUser);
    // When the subscriptions were last fetched without an error.
    std::optional<QDateTime> lastSuccessfulRefresh() const;

    // What the login grants or takes away (the session follower's steps).
    QCoro::Task<void> onPremiumNodesLoaded(QList<ProxyNode> nodes);
    QCoro::Task<void> onPremiumUnavailable();
    QCoro::Task<void> onUserLoggedOut(std::optional<Message> message = std::nullopt);

    // The URL the program uses now, empty for the built-in one.
    QString subscriptionUrlInForce() const { return store_.state().subscriptionUrlInForce(); }
    QCoro::Task<void> setSubscriptionUrl(QString url);
    struct SubscriptionChange {
        enum class Outcome { applied, fetchFailed, saveFailed };
        Outcome outcome = Outcome::applied;
        // What failed; empty when applied.
        Message error;
    };
    // Saves `url` as the subscription (empty: the built-in one) and refreshes.
    // When that subscription cannot be fetched, or the save fails, the URL in
    // force before is put back. Throws only when putting it back fails.
    QCoro::Task<SubscriptionChange> changeSubscriptionUrl(QString url);

    struct ManualImport {
        int added = 0;
        // Nodes already in the group (the same id, or the same link).
        int duplicates = 0;
    };
    // Adds the nodes to the hand-imported group, stores the group and shows
    // it; with no node selected, the first added one is selected.
    QCoro::Task<ManualImport> importNodes(QList<ProxyNode> nodes);
    // What pasted text offers to import: share links, a subscription URL
    // or nothing.
    ClipboardOffer clipboardOffer(const QString &text) const;
    // The part of a subscription URL that may be shown: its host.
    static QString shownHost(const QString &url);
    // Removes one node of the hand-imported group; false when no node of that
    // group has this id. A removed selection passes on as after any change of
    // the list, and a connection through it follows.
    QCoro::Task<bool> removeImportedNode(QString id);

private:
    friend struct ControllerTestAccess;

    QCoro::Task<void> premiumGranted(const PremiumGrant &grant) override;
    QCoro::Task<void> premiumWithdrawn() override { return onPremiumUnavailable(); }
    QCoro::Task<void> sessionEnded(std::optional<Message> notice) override { return onUserLoggedOut(notice); }

    const AppState &state() const { return store_.state(); }
    // The premium group kept in the store with the subscription's expiry.
    QCoro::Task<void> storePremiumNodes(QList<ProxyNode> nodes, std::optional<QDateTime> expiresAt);
    // The node to select once the list is `merged`.
    std::optional<ProxyNode> selectionFor(const QList<ProxyNode> &merged) const;
    // The cached custom, hand-imported and free groups.
    QList<ProxyNode> cachedListWithPremium(const QList<ProxyNode> &premium) const;
    // (Re)starts the countdown to the next refresh that runs by itself.
    void scheduleAutomaticRefresh();
    QCoro::Task<void> refreshByItself();
    QCoro::Task<void> fetchPremium(QList<ProxyNode> &premium, bool &loginPending);
    void returnFreedMemorySoon();

    // Stored and published: what the user's subscription said of itself.
    QCoro::Task<void> keepUsage(SubscriptionUsage usage);

    // How long after a refresh the next one runs by itself, unless the
    // user's subscription asks for another interval (never below an hour).
    static inline std::chrono::milliseconds automaticRefreshInterval_ = std::chrono::hours(6);
    std::optional<std::chrono::hours> serverInterval_;
    static constexpr std::chrono::milliseconds freedMemoryDelay{2000};

    AppStore &store_;
    ConnectionController &connection_;
    Services services_;
    std::unique_ptr<QTimer> automaticRefresh_;
    // Once the screens have let go of the lists a change replaced.
    std::unique_ptr<QTimer> freedMemoryReturn_;
};
