/*
 * Turns a release manifest's JSON into a ReleaseManifest. It checks version, url, sha256, size and
 * notes in that order, and throws at the first failure. Each failure is an AppException of kind
 * releaseInfoInvalid that wraps a message naming the problem. A FormatError from reading a member
 * is turned into memberNotText for that key.
 */
#include "services/release_manifest.h"

#include "common/errors.h"
#include "common/json.h"

#include <cstdint>

namespace {

AppException invalid(Message what)
{
    return AppException(Message(MessageKind::releaseInfoInvalid, {std::move(what)}));
}

Message memberMessage(MessageKind kind, const char *key)
{
    return Message(kind, {QString::fromLatin1(key)});
}

// The member as text; missing or not text: the manifest is refused.
QString requiredText(const Json &object, const char *key)
{
    std::optional<QString> text;
    try {
        text = optionalString(object, key);
    } catch (const FormatError &) {
        throw invalid(memberMessage(MessageKind::memberNotText, key));
    }
    // An empty string counts as missing.
    if (!text || text->isEmpty())
        throw invalid(memberMessage(MessageKind::memberMissing, key));
    return *text;
}

bool isHexDigest(const QString &text)
{
    // The digest must be exactly 64 hex digits in either case, so fromHex later yields 32 bytes.
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

qint64 installerSize(const Json &object)
{
    const auto member = object.find("size");
    // A null member counts as missing.
    if (member == object.end() || member->is_null())
        throw invalid(memberMessage(MessageKind::memberMissing, "size"));
    if (!member->is_number_integer())
        throw invalid(memberMessage(MessageKind::memberNotInteger, "size"));
    // An unsigned value above maxSize (2^30) is turned into maxSize + 1 before get<qint64>, so a
    // huge value is refused as out of range. A size of 0 or -5 is refused too, while 48213504
    // passes.
    const qint64 size = member->is_number_unsigned() && member->get<std::uint64_t>() > std::uint64_t(ReleaseManifest::maxSize)
                            ? ReleaseManifest::maxSize + 1
                            : member->get<qint64>();
    if (size <= 0 || size > ReleaseManifest::maxSize)
        throw invalid(memberMessage(MessageKind::memberOutOfRange, "size"));
    return size;
}

} // namespace

ReleaseManifest ReleaseManifest::parse(const QByteArray &json)
{
    const std::optional<Json> document = parseJson(QString::fromUtf8(json));
    if (!document || !document->is_object())
        throw invalid(MessageKind::notJsonObject);
    const Json &object = *document;

    const QString versionText = requiredText(object, "version");
    const std::optional<VersionNumber> version = VersionNumber::parse(versionText);
    if (!version)
        throw invalid(Message(MessageKind::versionUnreadable, {versionText.left(32)}));

    const QUrl url(requiredText(object, "url"), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw invalid(MessageKind::installerNotWeb);

    const QString digest = requiredText(object, "sha256");
    if (!isHexDigest(digest))
        throw invalid(MessageKind::checksumMalformed);

    std::optional<QString> notes;
    try {
        // notes may be missing and then becomes empty, but a value that is not text is refused.
        notes = optionalString(object, "notes");
    } catch (const FormatError &) {
        throw invalid(memberMessage(MessageKind::memberNotText, "notes"));
    }
    return ReleaseManifest{*version, url, QByteArray::fromHex(digest.toLatin1()), installerSize(object),
                           notes.value_or(QString())};
}
