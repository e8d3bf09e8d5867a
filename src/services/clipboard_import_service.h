#pragma once

#include "models/clipboard_offer.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Sorts pasted text into a subscription URL, share links or nothing. It only
// reads the text: what is imported, and where, is the caller's choice.
// Nothing here logs.
class ClipboardImportService {
public:
    // More than any subscription a user would paste (tens of thousands of links).
    static constexpr qsizetype maxTextLength = 8 * 1024 * 1024;

    ClipboardImportService() = default;
    Q_DISABLE_COPY_MOVE(ClipboardImportService)

    ClipboardOffer classify(const QString &text) const;
    // The host of a subscription URL, the only part of it that may be shown
    // (its path or query can hold a token).
    static QString displayHost(const QString &url);
};
