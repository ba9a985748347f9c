// Derives the Lagrange bases and the window tables of the ring domains beside the installed
// reference string (the file named by the one argument), so that no proof waits for a
// derivation; scripts/setup runs it after the build. Nothing is printed on success.
#include <iostream>

#include "velmora_ring_proof/lagrange_basis.hpp"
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
    for (std::size_t n : velmora_ring_proof::kLagrangeSizes) {
        if ((*srs)->powers_table(n, 0) == nullptr) {
            std::cerr << "no window table for a ring domain of " << n << '\n';
            return 1;
        }
    }
    return 0;
}
