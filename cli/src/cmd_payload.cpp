// Commands that print or read attestation payload documents.
#include "quillon/commands.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/output.hpp"

namespace quillon {

Result<> cmd_payload_field(Args args) {
    auto path = positional(args, 0, "missing payload path");
    if (!path) return std::unexpected(path.error());
    auto field = positional(args, 1, "missing field name");
    if (!field) return std::unexpected(field.error());

    auto bytes = read_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    auto document = parse_json(*bytes);
    if (!document) return std::unexpected(document.error());

    if (document->is_object()) {
        auto member = document->find(*field);
        if (member != document->end() && member->is_string()) {
            return print_stdout(member->get_ref<const std::string&>() + "\n");
        }
    }
    return fail("field not found or not a string: " + *field);
}

}  // namespace quillon
