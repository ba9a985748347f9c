/*
 * Builds a VrfError's readable text by putting its kind's fixed phrase before the stored text.
 */
#include "velmora_vrf/vrf_provider.hpp"

namespace velmora_vrf {

std::string VrfError::message() const {
    switch (kind_) {
        case Kind::InvalidEntropy:
            return "invalid entropy: " + text_;
        case Kind::ProofCreation:
            return "proof creation failed: " + text_;
        case Kind::Signing:
            return "signing failed: " + text_;
        case Kind::AliasDerivation:
            return "alias derivation failed: " + text_;
    }
    // Reached only for a Kind outside the four enumerators; the bare text is returned.
    return text_;
}

}  // namespace velmora_vrf
