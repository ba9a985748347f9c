/*
 * Prints the optional prefix, the message and a newline to standard error, then aborts.
 */
#include "velmora_secret/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora_secret {

void fatal(const char* who, const char* what) noexcept {
    // A null or empty who prints no prefix.
    if (who != nullptr && *who != '\0') std::fprintf(stderr, "%s: ", who);
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace velmora_secret
