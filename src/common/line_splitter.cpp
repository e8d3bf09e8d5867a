/*
 * Splits bytes into lines by keeping the unended line in pending_ across feed calls and
 * remembering whether the last byte was '\r'. A "\r\n" split across two chunks therefore still
 * ends only one line.
 */
#include "common/line_splitter.h"

#include <QString>

#include <utility>

QStringList LineSplitter::feed(QByteArrayView chunk)
{
    QStringList lines;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        // Feeding "a\r" then "\nb" ends "a" in the first call; the second skips the '\n' and holds
        // "b".
        if (c == '\n' && lastWasCarriageReturn_) {
            lineStart = i + 1; // the "\n" of a "\r\n" whose "\r" ended the line
        } else if (c == '\n' || c == '\r') {
            pending_.append(chunk.sliced(lineStart, i - lineStart));
            lines.append(QString::fromUtf8(std::exchange(pending_, QByteArray())));
            lineStart = i + 1;
        }
        lastWasCarriageReturn_ = c == '\r';
    }
    pending_.append(chunk.sliced(lineStart));
    return lines;
}

QStringList LineSplitter::finish()
{
    // Clearing the flag keeps a '\n' at the start of the next stream from being taken as half of a
    // "\r\n".
    lastWasCarriageReturn_ = false;
    if (pending_.isEmpty())
        return {};
    return {QString::fromUtf8(std::exchange(pending_, QByteArray()))};
}
