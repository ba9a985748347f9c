#pragma once
// The settings a command reads, checked when it starts: a value that would fail later (after a
// top-up has spent money, or as a node's refusal) ends the command before anything is sent, with
// the setting's name in the message.
// Thread: reads the environment (not against a concurrent setenv). Secrets: the development
// seed is read into a wiping buffer and dropped at once; no error quotes it.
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

// Checks each setting in turn. Errors: the first failing check's own message (the dialect,
// ring, coinage-label, coinage-bound or development-seed check of its package).
Result<> check_settings(std::initializer_list<Setting> used);

}  // namespace quillon
