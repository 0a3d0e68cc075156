#pragma once
// Every number the board writes or reads uses "." as the decimal separator, whatever the
// user's locale: set once before the window exists, and checked again before every request.

namespace zentravo::board {

// Sets Qt's default locale, and the C library's numeric locale, to the C conventions where
// its decimal separator is not "." already; a locale that has "." is left alone, since
// changing one while other threads run (Qt's network and sound threads) is unsafe. Call it
// after the QApplication exists, since creating one adopts the user's C locale. True if it
// changed anything.
bool useDotDecimalSeparator();

} // namespace zentravo::board
