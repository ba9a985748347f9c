#pragma once
// The installed reference string, loaded once for all tests of a process.
#include <gtest/gtest.h>

#include "velmora_ring_proof/srs.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_test/scratch_dir.hpp"

namespace ring_test {

inline std::filesystem::path srs_path() {
    return velmora_test::source_root() / "data/ring/powers-of-tau-bls12-381.bin";
}

inline const velmora_ring_proof::Srs& srs() {
    static const std::shared_ptr<const velmora_ring_proof::Srs> loaded = [] {
        auto s = velmora_ring_proof::load_srs(srs_path());
        if (!s) throw std::runtime_error(s.error());
        return *s;
    }();
    return *loaded;
}

}  // namespace ring_test
