#pragma once

class QString;

// One line on standard output (UTF-8), flushed at once: the console lines
// the program prints beside its debug log.
void consoleLine(const QString &line);
