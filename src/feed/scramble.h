#pragma once
// The byte substitution that scrambles the signal message on the wire. It pairs digits
// with digits and letters with letters of the same case, and leaves every other byte alone,
// so it is its own inverse: one routine scrambles and descrambles.

#include <string>
#include <string_view>

namespace zentravo::feed {

// Returns the substituted bytes.
std::string Descramble(std::string_view bytes);

// Substitutes in place; the service uses it on a message it has just built.
void substituteInPlace(std::string& bytes);

// The substitution of one byte.
char substituteByte(char c);

} // namespace zentravo::feed
