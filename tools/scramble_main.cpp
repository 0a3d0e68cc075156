// zentravo-scramble: applies the message substitution to standard input and writes the
// result to standard output. The substitution is its own inverse, so this also descrambles.
#include "feed/scramble.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitBadUsage = 2;

constexpr const char* kUsage =
    "Usage: zentravo-scramble < IN > OUT\n"
    "\n"
    "Applies the Zentravo message substitution to standard input and writes the result to\n"
    "standard output. The substitution is its own inverse: the same command scrambles a\n"
    "message and descrambles a captured one.\n"
    "\n"
    "  -h, --help  show this text\n";

} // namespace

int main(int argc, char** argv) {
    // Any argument is read before standard input, which may never end.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "zentravo-scramble: unknown argument '%s' (see --help)\n", argv[1]);
        return kExitBadUsage;
    }
    char buffer[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = zentravo::feed::substituteByte(buffer[i]);
        if (std::fwrite(buffer, 1, n, stdout) != n) return 1;
    }
    return std::ferror(stdin) ? 1 : 0;
}
