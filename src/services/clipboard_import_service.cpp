#include "services/clipboard_import_service.h"

#include "common/text.h"
#include "services/link_parser.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

bool isSubscriptionUrl(const QString &text)
{
    static const QRegularExpression httpLink(QStringLiteral("^https?://\\S+$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    if (!httpLink.match(text).hasMatch())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

} // namespace

ClipboardOffer ClipboardImportService::classify(const QString &text) const
{
    ClipboardOffer offer;
    if (text.size() > maxTextLength) {
        offer.kind = ClipboardOffer::Kind::tooLarge;
        return offer;
    }
    const QString trimmed = trimUnicode(text);
    if (trimmed.isEmpty())
        return offer;
    if (isSubscriptionUrl(trimmed)) {
        offer.kind = ClipboardOffer::Kind::subscriptionUrl;
        offer.url = trimmed;
        return offer;
    }
    // The same unwrapping a downloaded subscription body gets.
    const QString links = LinkParser::decodeSubscriptionBody(trimmed);
    for (const QStringView line : QStringView(links).split(u'\n')) {
        const QString link = trimUnicode(line);
        if (link.isEmpty())
            continue;
        if (std::optional<ProxyNode> node = LinkParser::parseLink(link))
            offer.nodes.append(std::move(*node));
        else
            ++offer.skippedLines;
    }
    if (!offer.nodes.isEmpty())
        offer.kind = ClipboardOffer::Kind::nodes;
    return offer;
}

QString ClipboardImportService::displayHost(const QString &url)
{
    return QUrl(url).host();
}
