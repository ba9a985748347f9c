// Commands that print or read attestation payload documents.
#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillon/commands.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/material.hpp"
#include "quillon/output.hpp"
#include "velmora_secret/secret.hpp"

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
    // The file is often a material: its bytes, the reader's copies and the printed line may
    // hold the mnemonic, so all are wiped.
    velmora_secret::WipeOnExit wipe_bytes(*bytes);
    velmora_jsonrpc::Reader reader{velmora_jsonrpc::Reader::ForSecrets{}};
    auto document = parse_json(reader, *bytes);
    if (!document) return fail("parse " + *path, std::move(document.error()));

    auto member = document->member(*field);
    auto value = member ? member->string() : std::nullopt;
    if (!value) return fail("field not found or not a string: " + *field);
    // One buffer, so the value and its newline go out in one write.
    velmora_secret::SecretBytes line(value->size() + 1);
    std::copy(value->begin(), value->end(), line.data());
    line[value->size()] = '\n';
    return print_stdout({reinterpret_cast<const char*>(line.data()), line.size()});
}

}  // namespace quillon
