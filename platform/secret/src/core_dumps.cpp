/*
 * Carries out forbid_core_dumps with two system calls in order, lowering the core size limit and
 * then clearing the dumpable flag. It stops at the first failure and reports that step with
 * errno's text.
 */
#include "velmora_secret/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace velmora_secret {
namespace {

std::unexpected<std::string> failed(const char* step) {
    return std::unexpected(std::string(step) + ": " +
                           std::error_code(errno, std::system_category()).message());
}

}  // namespace

std::expected<void, std::string> forbid_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return failed("core file size limit");
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failed("dumpable flag");
    return {};
}

}  // namespace velmora_secret
