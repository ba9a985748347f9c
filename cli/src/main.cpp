#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "quillon/dispatch.hpp"

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error like a full disk ("Error: write standard
    // output", status 1), not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = quillon::run(argc, argv);
    // A statement-store subscription thread may still run: end the process here, after the
    // output is out, instead of destroying process-wide state under that thread.
    std::fflush(nullptr);
    _exit(status);
}
