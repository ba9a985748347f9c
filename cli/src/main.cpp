#include <cstdio>

int main() {
    std::fputs("not built yet\n", stderr);
    return 1;
}
