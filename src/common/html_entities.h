#pragma once

#include <QString>

// How decodeHtmlEntities reads a text that came wrapped in HTML.
struct HtmlDecoding {
    // "&nbsp;" becomes a space and every "\r" goes.
    bool spacesAndCarriageReturns = false;
    // Escapes that were escaped again ("&amp;lt;") are undone as well: the
    // replacements run up to three times, each result trimmed, until nothing
    // changes.
    bool nestedEscapes = false;
};

// Replaces the five escapes "&lt;", "&gt;", "&amp;", "&quot;" and "&#039;"
// (in that order) and then the paragraph and line-break tags ("<p>" goes,
// "</p>" and the three spellings of "<br>" become line breaks).
QString decodeHtmlEntities(const QString &text, HtmlDecoding rules);
