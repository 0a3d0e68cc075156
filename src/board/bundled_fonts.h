#pragma once
// The fonts a board carries with it: where the system may lack the faces the window is drawn
// with (Windows has no DejaVu), the installer puts them in a `fonts` folder beside the
// program, and the board loads them for itself alone before it builds its window.

namespace zentravo::board {

// The folder beside the executable that holds the carried fonts.
inline constexpr char kBundledFontsFolder[] = "fonts";
// The face of every text without one of its own (the trade log), where the board carries it:
// the face the Linux desktop gives such texts.
inline constexpr char kDefaultFontFamily[] = "DejaVu Sans";

// Loads every font file in the fonts folder, if there is one, and makes kDefaultFontFamily
// the application's face when it was among them. Returns the number of faces loaded.
int useBundledFonts();

} // namespace zentravo::board
