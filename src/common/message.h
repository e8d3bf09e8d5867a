#pragma once

#include <QString>

#include <vector>

// Every notice and error the program builds itself, by what it says. Each kind
// has one source form (message.cpp) with "%1"… for its arguments.
enum class MessageKind {
    text, // not the program's own words: a server's message, a system error, a value
    // Controllers
    connectFailed,
    subscriptionFailed,
    groupRefreshFailed,
    bothFailed,
    freeSubscription,
    customSubscription,
    coreExitedDisconnected,
    chooseNodeFirst,
    connectedTo,
    disconnected,
    subscriptionUpdated,
    premiumLoaded,
    loggedOutDisconnected,
    kickedOut,
    proxyDomainsSaved,
    latencyTestRunning,
    latencyResultsNotSaved,
    latencyTestDone,
    automaticChoiceFailed,
    latencyUrlNotWeb,
    notLoggedIn,
    // Core and TUN
    coreNotFound,
    portTaken,
    portTakenBy,
    leftoverCoreNotEnded,
    coreExited,
    coreStartTimedOut,
    realityKeyMissing,
    protocolUnsupported,
    folderNotCreated,
    noNodeAddressResolved,
    tunAuthorisationRefused,
    tunNoTransparentInbound,
    tunRelayFailed,
    otherTunRunning,
    tunHelperMissing,
    tunFailedWithOutput,
    tunFailed,
    tunNoLockWithLog,
    tunNoLock,
    tunNoLog,
    // Subscriptions and the account backend
    subscriptionHttpFailed,
    subscriptionEmpty,
    subscriptionParsedEmpty,
    premiumHttpFailed,
    premiumAnswerUnknown,
    orderCreationAnswerBad,
    orderAnswerBad,
    paymentCodeMissing,
    unknownDevice,
    loginFailed,
    loginTokenEmpty,
    registrationFailed,
    passwordResetFailed,
    answerNotUtf8,
    answerNotAscii,
    idUnusable,
    // Updates
    releaseInfoInvalid,
    notJsonObject,
    memberMissing,
    versionUnreadable,
    installerNotWeb,
    checksumMalformed,
    contentTooLarge,
    releaseInfoUnsigned,
    releaseSignatureInvalid,
    releaseInfoHttpFailed,
    releaseKeyInvalid,
    releaseSignatureUncheckable,
    downloadStalled,
    downloadNetworkFailed,
    downloadHttpFailed,
    downloadIncomplete,
    installerNotWritten,
    installerTooLarge,
    installerChecksumWrong,
    downloadFileNotCreated,
    installerNotStarted,
    updatedByPackageManager,
    // The network
    connectionRefused,
    serverNotFound,
    connectionTimedOut,
    connectionClosedEarly,
    tlsFailed,
    requestCancelled,
    networkUnavailable,
    answerIncomplete,
    proxyError,
    networkError,
    addressNotWeb,
    headerHasControls,
    requestTimedOut,
    answerTooLarge,
    answerMalformed,
    byteCount,
    // Data of the wrong shape
    formatError,
    unknownError,
    memberNotText,
    memberNotInteger,
    memberNotNumber,
    memberNotObject,
    memberNotArray,
    memberNotBoolean,
    memberOutOfRange,
    memberMissingOrNotText,
    memberMissingOrNotInteger,
    userRecordNotObject,
    nodeRecordNotObject,
    accountInfoNotObject,
    membershipEndInvalid,
    // The machine
    hostNameUnreadable,
    sqliteMissing,
    keychainTimedOut,
    keychainFailed,
    errorCode,
    protectedValueNotDecrypted,
    protectedValueNotEncrypted,
};
inline constexpr MessageKind lastMessageKind = MessageKind::protectedValueNotEncrypted;

// A notice or an error as a kind and its arguments (each a message of its
// own), made into text only where it is shown.
class Message {
public:
    Message() = default;
    // Text that is not the program's own (or a value): shown as it is.
    Message(QString text);
    Message(MessageKind kind, std::vector<Message> arguments = {});

    MessageKind kind() const { return kind_; }
    const std::vector<Message> &arguments() const { return arguments_; }
    bool isEmpty() const { return kind_ == MessageKind::text && text_.isEmpty(); }

    // In the product's own language, for logs.
    QString sourceText() const;
    // In the interface's language.
    QString text() const;

    friend bool operator==(const Message &a, const Message &b);
    // Reads as `text` in the product's own language.
    friend bool operator==(const Message &message, const QString &text) { return message.sourceText() == text; }

private:
    MessageKind kind_ = MessageKind::text;
    QString text_;
    std::vector<Message> arguments_;
};

// The source form of a kind, as the English catalogue holds it.
const char *messageForm(MessageKind kind);
// The context of every form in the catalogue.
inline constexpr const char *messageContext = "ServiceMessage";
