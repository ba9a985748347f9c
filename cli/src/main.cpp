#include <csignal>

#include "quillon/dispatch.hpp"

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error like a full disk ("Error: write standard
    // output", status 1), not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    return quillon::run(argc, argv);
}
