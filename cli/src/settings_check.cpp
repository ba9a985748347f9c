/*
 * Validates, in the order the caller lists them, the settings a command depends on, stopping at
 * the first malformed one and returning its message.
 */
#include "quillon/settings_check.hpp"

#include "velmora_chain/registration.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_coinage/payments.hpp"
#include "velmora_coinage/settings.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"

namespace quillon {
namespace {

Result<> check(Setting setting) {
    // Each case only asks its library to validate the setting; any value the check produces is
    // discarded.
    switch (setting) {
        case Setting::StatementStore:
            if (auto ok = velmora_chain::statement_store::transport::check_dialect_setting(); !ok)
                return fail(ok.error());
            return {};
        case Setting::Ring:
            if (auto ok = velmora_vrf_native::check_ring_settings(); !ok) return fail(ok.error());
            return {};
        case Setting::CoinageLabels:
            if (auto ok = velmora_coinage::recycler_context(); !ok)
                return fail(ok.error().message());
            if (auto ok = velmora_coinage::unload_token_label(); !ok)
                return fail(ok.error().message());
            return {};
        case Setting::CoinageBounds:
            if (auto ok = velmora_coinage::check_bound_settings(); !ok) return fail(ok.error());
            return {};
        case Setting::DevKey:
            // The seed is read and wiped at once; only whether it is well formed matters here.
            if (auto ok = velmora_chain::registration::dev_seed(); !ok) return fail(ok.error());
            return {};
    }
    // A value outside the listed enumerators passes without a check.
    return {};
}

}  // namespace

Result<> check_settings(std::initializer_list<Setting> used) {
    for (Setting setting : used) {
        // The first failure is returned as is and later settings go unchecked; an empty list
        // succeeds.
        if (auto ok = check(setting); !ok) return ok;
    }
    return {};
}

}  // namespace quillon
