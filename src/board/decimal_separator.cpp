#include "decimal_separator.h"

#include <QLocale>

#include <clocale>

namespace zentravo::board {

void UseDotDecimalSeparator() {
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace zentravo::board
