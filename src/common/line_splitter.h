#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

// Cuts a stream of UTF-8 bytes into lines. A line ends at "\n", "\r\n" or
// "\r"; the end is not part of the line. Chunks may split characters and
// line ends anywhere. Each line is decoded once it is whole, so bytes that
// are not UTF-8 spoil only their own line, never a line end after them.
class LineSplitter {
public:
    // The lines completed by `chunk`.
    QStringList feed(QByteArrayView chunk);
    // What is left once the stream has ended, as a last line (if any).
    QStringList finish();

private:
    // The bytes of the line not ended yet.
    QByteArray pending_;
    bool lastWasCarriageReturn_ = false;
};
