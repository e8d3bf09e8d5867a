#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// Cuts a stream of UTF-8 bytes into lines. A line ends at "\n", "\r\n" or
// "\r"; the end is not part of the line. Chunks may split characters and
// line ends anywhere.
class LineSplitter {
public:
    // The lines completed by `chunk`.
    QStringList feed(QByteArrayView chunk);
    // What is left once the stream has ended, as a last line (if any).
    QStringList finish();

private:
    QStringDecoder decoder_{QStringConverter::Utf8};
    QString pending_;
    bool lastWasCarriageReturn_ = false;
};
