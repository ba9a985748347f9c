#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "quillon/dispatch.hpp"
#include "quillon/error.hpp"
#include "velmora_io/io.hpp"
#include "velmora_secret/core_dumps.hpp"

int main(int argc, char** argv) {
    // Mnemonics and session keys pass through memory: a crash must not leave them in a core
    // file. Before anything else, so no secret is ever held while dumps are possible.
    if (auto forbidden = velmora_secret::forbid_core_dumps(); !forbidden) {
        const auto text =
            quillon::render_error(quillon::Error("disable core dumps", forbidden.error()));
        (void)velmora_io::write_all(STDERR_FILENO, text);
        _exit(1);
    }
    // A closed pipe on standard output is a write error like a full disk ("Error: write standard
    // output", status 1), not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = quillon::run(argc, argv);
    // A statement-store subscription thread may still run: end the process here, after the
    // output is out, instead of destroying process-wide state under that thread.
    std::fflush(nullptr);
    _exit(status);
}
