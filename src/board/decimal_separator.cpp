#include "decimal_separator.h"

#include <QLocale>

#include <clocale>
#include <cstring>

namespace zentravo::board {

bool useDotDecimalSeparator() {
    bool changed = false;
    if (QLocale().decimalPoint() != QLatin1String(".")) {
        QLocale::setDefault(QLocale::c());
        changed = true;
    }
    // localeconv is the one way both C libraries the board is built with (glibc, Windows's)
    // tell the separator. It refills a buffer of the C library's, which only this thread
    // reads: the window's thread, where every number is written and read.
    if (std::strcmp(std::localeconv()->decimal_point, ".") != 0) {
        std::setlocale(LC_NUMERIC, "C");
        changed = true;
    }
    return changed;
}

} // namespace zentravo::board
