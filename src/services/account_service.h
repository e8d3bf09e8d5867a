#pragma once

#include "common/api_origin.h"
#include "common/http.h"
#include "models/device.h"
#include "models/node.h"
#include "models/order.h"
#include "models/plan.h"
#include "models/subscription_info.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>

// Client of the backend's service namespace for a logged-in account: the
// account summary, devices, plans, orders and the premium node list. Also the
// conventions every backend call shares: header sets, response decoding and
// the lenient readers (the members with a leading underscore, public so each
// can be checked on its own).
//
// Errors: a status of 400 or more is an ApiException; time-outs and transport
// failures are the HttpClient's PlatformError; a member of the wrong kind, or
// a body that is not valid in its charset, is a FormatError.
class AccountService {
public:
    // How many devices an account may have when the backend does not say.
    static constexpr qint64 defaultDeviceLimit = 6;

    explicit AccountService(std::chrono::milliseconds deadline = HttpClient::defaultDeadline,
                            QString origin = apiOrigin());
    Q_DISABLE_COPY_MOVE(AccountService)

    // The device fields sent with every authenticated request; the type
    // becomes "desktop". Kept in memory only, never cleared.
    void setDeviceInfo(QString deviceId, QString deviceName);
    const std::optional<QString> &deviceId() const { return deviceId_; }
    const std::optional<QString> &deviceName() const { return deviceName_; }
    const std::optional<QString> &deviceType() const { return deviceType_; }

    std::chrono::milliseconds deadline() const { return http_.deadline(); }
    const QString &origin() const { return origin_; }

    QCoro::Task<SubscriptionInfo> getMe(QString token);
    // The response object with "devices" (normalised records), "max_devices"
    // and "current_device_id" set.
    QCoro::Task<nlohmann::ordered_json> getDevices(QString token);
    // The same list as typed records with the account's limit.
    QCoro::Task<DeviceList> listDevices(QString token);
    QCoro::Task<void> removeDevice(QString token, QString deviceId);
    // The number of devices removed.
    QCoro::Task<qint64> removeAllOthers(QString token);
    QCoro::Task<void> logoutCurrentDevice(QString token);
    QCoro::Task<QList<Plan>> getPlans();
    QCoro::Task<Order> createOrder(QString token, QString planKey);
    QCoro::Task<Order> getOrder(QString token, QString orderNo);
    // Whether the backend confirmed the cancellation.
    QCoro::Task<bool> cancelOrder(QString token, QString orderNo);
    // The WeChat Pay link to show as a QR code.
    QCoro::Task<QString> wechatPay(QString token, QString orderNo);
    // The subscriber's premium nodes in the order delivered, not marked as
    // premium. A link handed over by the backend is fetched only over http
    // or https, without the token.
    QCoro::Task<QList<ProxyNode>> getPremiumNodes(QString token);

    // The authenticated header set; the device headers only for the fields
    // that are set.
    HttpHeaders _auth(const QString &token, const std::optional<QString> &deviceId) const;
    // Control characters removed, blanks as "_", then percent-encoded as a
    // URI component (upper-case hexadecimal).
    static QString _encodeHeaderValue(const QString &value);
    // Percent-encoding as a URI component, upper-case hexadecimal.
    static QString _encodeUriComponent(const QString &value);
    // The value as one path segment, encoded as a URI component. Throws
    // FormatError for "", "." and "..", which would name another path.
    static QString _pathSegment(const QString &value);
    // The body as text in the response's charset. Throws FormatError when the
    // bytes are not valid in that charset.
    static QString _bodyText(const HttpResponse &response);
    // The response as an envelope; ApiException for a status of 400 or more.
    static nlohmann::ordered_json _decode(const HttpResponse &response);
    // The envelope's "message" without HTML tags, trimmed; nothing when it is
    // missing, not text or blank.
    static std::optional<QString> _readMessage(const nlohmann::ordered_json &envelope);
    // The device limit of a device-list object; defaultDeviceLimit when none reads.
    static qint64 _readInt(const nlohmann::ordered_json &object);
    // The device list of a device-list object; an empty array when none.
    static nlohmann::ordered_json _readList(const nlohmann::ordered_json &object);
    // One backend device record with the members the screens rely on.
    nlohmann::ordered_json _normalizeDevice(const nlohmann::ordered_json &record) const;
    // Up to three passes of entity and tag replacement, trimmed.
    static QString _decodeHtmlEntities(const QString &text);
    // Share links (HTML-wrapped, Base64-wrapped or plain) to nodes, with the
    // "[付费解析]" log lines; the body itself is never logged.
    static QList<ProxyNode> _parseSubscriptionBody(const QString &body);
    // The "[<label>]" node report in the debug log, credentials masked.
    static void _logNodes(const QString &label, const QList<ProxyNode> &nodes);

private:
    QUrl endpoint(const QString &path) const;
    HttpHeaders authenticated(const QString &token) const;
    HttpHeaders authenticatedWithBody(const QString &token) const;
    QCoro::Task<nlohmann::ordered_json> call(QByteArray method, QString path, HttpHeaders headers,
                                             QByteArray body = {});
    QCoro::Task<QList<ProxyNode>> fetchPremiumLink(QString link);

    HttpClient http_;
    QString origin_;
    std::optional<QString> deviceId_;
    std::optional<QString> deviceName_;
    std::optional<QString> deviceType_;
};
