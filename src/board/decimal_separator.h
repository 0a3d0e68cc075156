#pragma once
// Every number the board writes or reads uses "." as the decimal separator, whatever the
// user's locale: set once at start and again before every request.

namespace zentravo::board {

// Sets Qt's default locale and the C library's numeric locale to the C conventions. Call it
// after the QApplication exists, since creating one adopts the user's C locale.
void UseDotDecimalSeparator();

} // namespace zentravo::board
