#pragma once
// The settings a command reads, checked when it starts: a value that would fail later (after a
// top-up has spent money, or as a node's refusal) ends the command before anything is sent, with
// the setting's name in the message.
#include <initializer_list>

#include "quillon/error.hpp"

namespace quillon {

enum class Setting {
    StatementStore,  // COBREL_STATEMENT_STORE_DIALECT
    Ring,            // COBREL_RING_DOMAIN, COBREL_RING_THREADS, COBREL_RING_PARAMS (loaded now)
    CoinageLabels,   // COINAGE_RECYCLER_CONTEXT, COINAGE_UNLOAD_TOKEN_LABEL
    CoinageBounds,   // COINAGE_WATCH_TIMEOUT_SECS, COINAGE_RECOVERY_MAX_INDICES and _RECORDS
    DevKey,          // TAMBERLY_DEV_SEED
};

Result<> check_settings(std::initializer_list<Setting> used);

}  // namespace quillon
