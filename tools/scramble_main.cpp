// zentravo-scramble: applies the message substitution to standard input and writes the
// result to standard output. The substitution is its own inverse, so this also descrambles.
#include "scramble.h"

#include <cstdio>

int main() {
    char buffer[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = zentravo::feed::descrambleByte(buffer[i]);
        if (std::fwrite(buffer, 1, n, stdout) != n) return 1;
    }
    return std::ferror(stdin) ? 1 : 0;
}
