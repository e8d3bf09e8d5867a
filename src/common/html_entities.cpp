/*
 * Undoes the HTML escapes and line tags found in text that came from the web. replacedOnce makes
 * one ordered pass of replacements. decodeHtmlEntities runs it once, or repeats it up to three
 * times, trimming each result, until a pass changes nothing.
 */
#include "common/html_entities.h"

#include "common/text.h"

#include <utility>

namespace {

using Replacement = std::pair<QLatin1String, QLatin1String>;

const Replacement escapes[] = {
    {QLatin1String("&lt;"), QLatin1String("<")},   {QLatin1String("&gt;"), QLatin1String(">")},
    {QLatin1String("&amp;"), QLatin1String("&")},  {QLatin1String("&quot;"), QLatin1String("\"")},
    {QLatin1String("&#039;"), QLatin1String("'")},
};

const Replacement tags[] = {
    {QLatin1String("<p>"), QLatin1String("")},     {QLatin1String("</p>"), QLatin1String("\n")},
    {QLatin1String("<br>"), QLatin1String("\n")},  {QLatin1String("<br/>"), QLatin1String("\n")},
    {QLatin1String("<br />"), QLatin1String("\n")},
};

QString replacedOnce(QString text, HtmlDecoding rules)
{
    // A large body often has no "&" or no "<" at all; one look saves the
    // passes. The check for "<" comes after the escapes, which can make one.
    if (text.contains(u'&')) {
        for (const auto &[from, to] : escapes)
            text.replace(from, to);
        if (rules.spacesAndCarriageReturns)
            text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    }
    if (text.contains(u'<')) {
        for (const auto &[from, to] : tags)
            text.replace(from, to);
    }
    if (rules.spacesAndCarriageReturns)
        text.remove(u'\r');
    return text;
}

} // namespace

QString decodeHtmlEntities(const QString &text, HtmlDecoding rules)
{
    if (!rules.nestedEscapes)
        return replacedOnce(text, rules);
    QString current = text;
    // Each pass peels one layer: "&amp;amp;lt;" becomes "&amp;lt;", then "&lt;", then "<" on the
    // third and last pass.
    for (int pass = 0; pass < 3; ++pass) {
        QString next = trimUnicode(replacedOnce(current, rules));
        if (next == current)
            break;
        current = std::move(next);
    }
    return current;
}
