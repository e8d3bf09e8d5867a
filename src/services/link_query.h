#pragma once

#include "models/raw_params.h"

#include <QStringView>
#include <QVarLengthArray>

#include <string_view>

// The parameters of a share link's query ("a=1&b=2"), decoded to UTF-8 in one
// buffer: percent-decoded keys and values, keys in first-seen order, a later
// duplicate replacing the value, pieces without "=" skipped, "amp;" left over
// from an HTML-escaped "&amp;" removed from the keys.
class QueryParams {
public:
    // Throws FormatError on a bad percent escape.
    explicit QueryParams(QStringView query);

    qsizetype size() const { return entries_.size(); }
    std::string_view key(qsizetype i) const { return text(entries_[i].key); }
    std::string_view value(qsizetype i) const { return text(entries_[i].value); }

    // The parameters as a node's raw parameters.
    RawParams raw() const;

private:
    // One "key=value" between separators, by position in the query.
    struct Piece {
        qsizetype start = 0;
        qsizetype equals = -1;
        qsizetype end = 0;
        bool plain = true; // ASCII without "%"
        bool ascii = true;
        bool jsonClean = true; // nothing that JSON escapes, when plain
    };
    struct Span {
        qsizetype start = 0;
        qsizetype size = 0;
    };
    struct Entry {
        Span key;
        Span value;
        // Copied into JSON text as they are.
        bool jsonClean = false;
    };

    // One pass finds the pieces, the first "=" of each and how it must be decoded.
    static QVarLengthArray<Piece, 32> findPieces(QStringView query);

    std::string_view text(Span span) const { return { bytes_.constData() + span.start, size_t(span.size) }; }

    // Each UTF-16 code unit takes at most three bytes of UTF-8, and decoding
    // never lengthens the text.
    static qsizetype maxUtf8Size(QStringView text) { return 3 * text.size(); }

    Span decoded(QStringView text, const Piece &piece);

    // A later duplicate replaces the value in the key's first place.
    void add(QStringView query, const Piece &piece);

    QVarLengthArray<char, 2048> bytes_;
    qsizetype used_ = 0;
    QVarLengthArray<Entry, 24> entries_;
};
