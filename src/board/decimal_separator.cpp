#include "decimal_separator.h"

#include <QLocale>

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace zentravo::board {

bool useDotDecimalSeparator() {
    bool changed = false;
    if (QLocale().decimalPoint() != QLatin1String(".")) {
        QLocale::setDefault(QLocale::c());
        changed = true;
    }
    // nl_langinfo reads the locale without writing anything, unlike localeconv.
    if (std::strcmp(nl_langinfo(RADIXCHAR), ".") != 0) {
        std::setlocale(LC_NUMERIC, "C");
        changed = true;
    }
    return changed;
}

} // namespace zentravo::board
