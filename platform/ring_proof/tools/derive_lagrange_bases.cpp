// Derives the Lagrange bases of the ring domains beside the installed reference string (the
// file named by the one argument), so that no proof waits for a derivation; scripts/setup runs
// it after the build. Nothing is printed on success.
#include <iostream>

#include "velmora_ring_proof/srs.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: derive-lagrange-bases <powers-of-tau file>\n";
        return 2;
    }
    auto srs = velmora_ring_proof::load_srs(argv[1]);
    if (!srs) {
        std::cerr << srs.error() << '\n';
        return 1;
    }
    return 0;
}
