#include "quillon/dispatch.hpp"

int main(int argc, char** argv) {
    return quillon::run(argc, argv);
}
