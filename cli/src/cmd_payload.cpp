// Commands that print or read attestation payload documents.
#include <nlohmann/json.hpp>

#include "quillon/commands.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/material.hpp"
#include "quillon/output.hpp"

namespace quillon {

Result<> cmd_material(Args) {
    auto material = fresh_attestation_material();
    if (!material) return std::unexpected(std::move(material.error()));
    return print_json(material->file_json());
}

Result<> cmd_backend_payload(Args) {
    auto material = fresh_attestation_material();
    if (!material) return std::unexpected(std::move(material.error()));
    return print_json(material->payload_json());
}

Result<> cmd_payload_body(Args args) {
    auto path = positional(args, 0, "missing material path");
    if (!path) return std::unexpected(path.error());
    auto material = AttestationMaterial::from_file(*path);
    if (!material) return std::unexpected(std::move(material.error()));
    return print_json(material->payload_json());
}

Result<> cmd_payload_field(Args args) {
    auto path = positional(args, 0, "missing payload path");
    if (!path) return std::unexpected(path.error());
    auto field = positional(args, 1, "missing field name");
    if (!field) return std::unexpected(field.error());

    auto bytes = read_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    velmora_jsonrpc::Reader reader;
    auto document = parse_json(reader, *bytes);
    if (!document) return fail("parse " + *path, std::move(document.error()));

    if (auto member = document->member(*field); member && member->string())
        return print_stdout(std::string(*member->string()) + "\n");
    return fail("field not found or not a string: " + *field);
}

}  // namespace quillon
