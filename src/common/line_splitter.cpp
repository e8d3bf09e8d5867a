#include "common/line_splitter.h"

QStringList LineSplitter::feed(QByteArrayView chunk)
{
    const QString text = decoder_.decode(chunk);
    QStringList lines;
    for (QChar c : text) {
        if (c == u'\n') {
            if (lastWasCarriageReturn_) {
                lastWasCarriageReturn_ = false; // the "\n" of a "\r\n" already counted
                continue;
            }
            lines.append(std::exchange(pending_, QString()));
        } else if (c == u'\r') {
            lines.append(std::exchange(pending_, QString()));
            lastWasCarriageReturn_ = true;
            continue;
        } else {
            pending_.append(c);
        }
        lastWasCarriageReturn_ = false;
    }
    return lines;
}

QStringList LineSplitter::finish()
{
    lastWasCarriageReturn_ = false;
    if (pending_.isEmpty())
        return {};
    return {std::exchange(pending_, QString())};
}
