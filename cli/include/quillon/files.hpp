#pragma once
// Reading the files that commands are given by path.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillon/error.hpp"

namespace quillon {

// The whole file as bytes; fails with "read {path}" and the system's error as its cause.
Result<std::string> read_file(const std::string& path);

// The directory `name` under $TMPDIR (else /tmp), created with mode 0700 when missing (its
// parents with the usual modes); an existing one is accepted. Never removed. Fails with
// "create {path}" and the system's error.
Result<std::string> make_temp_dir(const std::string& name);

// Reads one JSON value (surrounding white space allowed, nothing else); fails with the reader's
// message.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace quillon
