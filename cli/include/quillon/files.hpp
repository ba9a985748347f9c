#pragma once
// Reading the files that commands are given by path.
// Thread: no shared state. Secrets: a file's bytes (a material holds a mnemonic) come back in a
// plain string; callers that keep a secret from it copy it into a wiping buffer.
#include <cstddef>
#include <string>
#include <string_view>

#include "quillon/error.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"

namespace quillon {

// Far above any material or payload document; a bound on what a named file may make us hold.
inline constexpr std::size_t kMaxInputFileBytes = 1 << 20;

// The whole file as bytes: a regular file of at most kMaxInputFileBytes, opened without
// blocking (a FIFO or a device is refused, never waited on). Returns: the bytes.
// Errors: "read {path}" and the
// system's error, "not a regular file" or "file larger than {n} bytes" as its cause.
Result<std::string> read_file(const std::string& path);

// The directory `name` under $TMPDIR (else /tmp), created with mode 0700 when missing (its
// parents with the usual modes); an existing one is accepted. Never removed.
// Returns: the directory's path. Errors:
// "create {path}" and the system's error.
Result<std::string> make_temp_dir(const std::string& name);

// Reads one JSON value (surrounding white space allowed, nothing else) into `reader`, in place
// and with bounded nesting, and returns it (valid while the reader holds it). Fails with the
// reader's message: where a text that is not JSON fails ("parse error at line 1, column 10:
// ..."), or "JSON nested deeper than 64 levels".
Result<velmora_jsonrpc::Value> parse_json(velmora_jsonrpc::Reader& reader, std::string_view text);

}  // namespace quillon
