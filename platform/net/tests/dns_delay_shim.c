// Loaded with LD_PRELOAD by the resolver tests: a stand-in for a slow system resolver. Names
// ending in ".slow.test" are answered after VELMORA_TEST_DNS_DELAY_MS milliseconds, as
// 127.0.0.1; every other name goes to the real getaddrinfo at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*,
                              struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
    getaddrinfo_fn real;
    void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
    memcpy(&real, &symbol, sizeof real);  // POSIX allows it; ISO C has no cast for it
    static const char suffix[] = ".slow.test";
    const size_t n = node != NULL ? strlen(node) : 0;
    if (n >= sizeof suffix - 1 && strcmp(node + n - (sizeof suffix - 1), suffix) == 0) {
        const char* text = getenv("VELMORA_TEST_DNS_DELAY_MS");
        const long ms = text != NULL ? atol(text) : 0;
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0) {
        }
        return real("127.0.0.1", service, hints, res);
    }
    return real(node, service, hints, res);
}
