/*
 * Reads Coinage pallet state from a Substrate node over JSON-RPC, preferring runtime view
 * functions and falling back to legacy storage items only when the runtime itself refuses the
 * view. Every query first runs ensure_metadata, which reloads metadata when the node's spec
 * version differs from the cached one. While a VersionReuse guard is alive, ensure_metadata skips
 * the version RPC after the first successful check. Storage reads build keys from the metadata's
 * hashers; view calls send a 32-byte function id plus encoded arguments through state_call and
 * unwrap a Result. Free helpers decode view results and account lists and check the clock and
 * derivation index ranges.
 */
#include "velmora_coinage/chain_client.hpp"

#include <algorithm>
#include <chrono>

#include "velmora_encoding/twox.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_substrate/storage_keys.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_coinage {

namespace {

using velmora_substrate::SubstrateRpc;

// Keeps the RPC error's text as a nested cause, so runtime_refused can inspect cause()->message()
// under the outer context.
GeneralError wrap(std::string context, const velmora_substrate::error::Error& cause) {
    return GeneralError(std::move(context), GeneralError(cause.message()));
}

Bytes ring_args(std::uint8_t coin_value, std::uint32_t ring) {
    // Five bytes: the coin value, then the ring as a four-byte integer, matching the (CoinValue,
    // RingIndex) view signatures below.
    Bytes args{coin_value};
    velmora_scale::put_u32(args, ring);
    return args;
}

constexpr std::string_view kPallet = "Coinage";

// Whether a view call failed because the runtime answered so (a JSON-RPC error from the node, a
// dispatch error, an answer that does not decode), as opposed to the node not being reached.
// Only such an answer lets the recycler queries fall back to legacy storage; a transport fault
// is reported, never papered over with a stale item.
bool runtime_refused(const GeneralError& e) {
    const std::string& m = e.message();
    if (m.starts_with("runtime view function returned") || m.starts_with("SCALE decode of "))
        return true;
    // A state_call wrapper counts only when its cause came back from the node as an RPC error. Any
    // other cause is treated as a transport fault.
    return m.starts_with("state_call ") && e.cause() != nullptr &&
           e.cause()->message().starts_with("RPC error ");
}

}  // namespace

std::expected<CoinageChainClient, GeneralError> CoinageChainClient::connect(std::string_view url) {
    auto rpc = SubstrateRpc::from_url(url);
    if (!rpc)
        return std::unexpected(GeneralError("failed to connect to " + std::string(url) + ": " +
                                            rpc.error().message()));
    return CoinageChainClient(std::make_unique<SubstrateRpc>(std::move(*rpc)));
}

std::expected<CoinageChainClient, GeneralError> CoinageChainClient::connect_with(
    std::string url, std::shared_ptr<const velmora_substrate::RpcTransport> transport) {
    auto rpc = SubstrateRpc::from_transport(std::move(transport));
    if (!rpc)
        return std::unexpected(
            GeneralError("failed to connect to " + url + ": " + rpc.error().message()));
    // The url is used only in the error text; the connection comes entirely from the supplied
    // transport.
    return CoinageChainClient(std::make_unique<SubstrateRpc>(std::move(*rpc)));
}

CoinageChainClient::VersionReuse::VersionReuse(std::shared_ptr<State> state)
    : state_(std::move(state)) {
    // Each guard bumps the shared holder count. The destructor of the last guard clears checked,
    // so the next ensure_metadata after it asks the node again.
    ++state_->holders;
}

CoinageChainClient::VersionReuse::~VersionReuse() {
    if (--state_->holders == 0) state_->checked = false;
}

CoinageChainClient::VersionReuse CoinageChainClient::reuse_runtime_version() const {
    return VersionReuse(reuse_);
}

std::expected<void, GeneralError> CoinageChainClient::ensure_metadata() const {
    // Short-circuits only while some guard is alive and a check already succeeded under it.
    // Without a guard, every call costs a runtime-version RPC.
    if (reuse_->holders > 0 && reuse_->checked) return {};
    auto version = rpc_->state_get_runtime_version();
    if (!version) return std::unexpected(wrap("runtime version", version.error()));
    // Metadata is fetched and reloaded only when the spec version changed, so a runtime upgrade is
    // picked up on the next query.
    if (metadata_->spec_version() != version->spec_version) {
        auto bytes = rpc_->state_get_metadata();
        if (!bytes) return std::unexpected(wrap("state_getMetadata", bytes.error()));
        if (auto loaded = metadata_->load(*bytes, version->spec_version); !loaded)
            return std::unexpected(wrap("metadata load", loaded.error()));
    }
    // Marked checked only when a guard holds the state. A failure above returns before this line
    // and leaves checked unchanged, so the next call retries.
    reuse_->checked = reuse_->holders > 0;
    return {};
}

std::expected<std::optional<Bytes>, GeneralError> CoinageChainClient::fetch_storage_raw(
    std::string_view pallet, std::string_view item, const std::vector<Bytes>& keys) const {
    if (auto ok = ensure_metadata(); !ok) return std::unexpected(ok.error());
    const std::string name = std::string(pallet) + "::" + std::string(item);
    auto entry = metadata_->storage_entry(pallet, item);
    if (!entry) return std::unexpected(GeneralError(name + " storage entry not found"));
    // Each key part is paired with the hasher at the same position, so the caller must pass
    // exactly one key per hasher, for example two for the double-keyed Recyclers map.
    if (entry->hashers.size() != keys.size())
        return std::unexpected(GeneralError(name + " expects " +
                                            std::to_string(entry->hashers.size()) + " keys, got " +
                                            std::to_string(keys.size())));
    std::vector<std::pair<velmora_substrate::StorageKeyHasher, Bytes>> parts;
    for (std::size_t i = 0; i < keys.size(); ++i)
        parts.emplace_back(entry->hashers[i], keys[i]);
    const Bytes key = velmora_substrate::build_storage_key(pallet, item, parts);
    auto value = rpc_->state_get_storage(key);
    if (!value) return std::unexpected(wrap("state_getStorage for " + name, value.error()));
    // A missing storage value comes back as an empty optional, not an error.
    return *value;
}

std::expected<bool, GeneralError> CoinageChainClient::storage_entry_exists(
    std::string_view pallet, std::string_view item) const {
    if (auto ok = ensure_metadata(); !ok) return std::unexpected(ok.error());
    return metadata_->storage_entry(pallet, item).has_value();
}

std::array<std::uint8_t, 32> CoinageChainClient::runtime_view_function_id(
    std::string_view pallet, std::string_view name, std::string_view signature) const {
    // Uses the id the metadata declares when there is one. Otherwise it concatenates twox_128 of
    // the pallet name and twox_128 of the full signature string into the 32 bytes. This method
    // does not run ensure_metadata, so callers such as ring_view run it first.
    if (auto id = metadata_->view_function_id(pallet, name)) return *id;
    auto bytes = [](std::string_view t) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()),
                                             t.size());
    };
    std::array<std::uint8_t, 32> out{};
    const auto a = velmora_encoding::twox_128(bytes(pallet));
    const auto b = velmora_encoding::twox_128(bytes(signature));
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + 16);
    return out;
}

std::expected<Bytes, GeneralError> CoinageChainClient::execute_view_function(
    const std::array<std::uint8_t, 32>& id, std::span<const std::uint8_t> args) const {
    // Called without a block argument, so the view runs at the hash the node reports as its
    // current head.
    auto at = rpc_->chain_get_block_hash();
    if (!at) return std::unexpected(wrap("chain_getBlockHash", at.error()));
    Bytes call(id.begin(), id.end());
    // The arguments follow the id as a length-prefixed byte string.
    velmora_scale::put_byte_string(call, args);
    constexpr std::string_view kMethod = "RuntimeViewFunction_execute_view_function";
    auto raw = rpc_->state_call(kMethod, call, *at);
    if (!raw) return std::unexpected(wrap("state_call " + std::string(kMethod), raw.error()));
    return decode_view_function_result(*raw);
}

std::expected<Bytes, GeneralError> decode_view_function_result(std::span<const std::uint8_t> raw) {
    if (raw.empty())
        return std::unexpected(GeneralError("runtime view function returned empty result"));
    // Byte 0 is the Result variant: 0 carries the SCALE byte-string payload, 1 carries a dispatch
    // error reported as hex, and any other value is rejected. The messages here start with the
    // prefixes that runtime_refused matches.
    if (raw[0] == 0) {
        velmora_scale::Reader r(raw.subspan(1));
        auto out = r.byte_string();
        if (!out)
            return std::unexpected(
                GeneralError("SCALE decode of runtime view function success: " + out.error()));
        return Bytes(out->begin(), out->end());
    }
    if (raw[0] == 1)
        return std::unexpected(GeneralError("runtime view function returned dispatch error: 0x" +
                                            velmora_text::hex(raw.subspan(1))));
    return std::unexpected(GeneralError("runtime view function returned invalid Result variant " +
                                        std::to_string(raw[0])));
}

std::expected<std::vector<AccountId>, std::string> decode_account_list(
    std::span<const std::uint8_t> bytes) {
    velmora_scale::Reader r(bytes);
    auto count = r.compact_u32();
    if (!count) return std::unexpected(count.error());
    // Checks the count against the remaining bytes before allocating, so a corrupt length cannot
    // request a huge vector; a count of 3 needs at least 96 bytes. This check also guarantees that
    // every 32-byte read in the loop succeeds.
    if (*count > r.remaining() / 32)
        return std::unexpected("list of " + std::to_string(*count) + " keys in " +
                               std::to_string(r.remaining()) + " bytes");
    std::vector<AccountId> out(*count);
    for (auto& key : out) {
        auto b = r.bytes(32);
        std::copy(b->begin(), b->end(), key.begin());
    }
    return out;
}

std::expected<Bytes, GeneralError> CoinageChainClient::ring_view(std::string_view name,
                                                                 std::string_view signature,
                                                                 std::uint8_t coin_value,
                                                                 std::uint32_t ring) const {
    if (auto ok = ensure_metadata(); !ok) return std::unexpected(ok.error());
    return execute_view_function(runtime_view_function_id(kPallet, name, signature),
                                 ring_args(coin_value, ring));
}

std::expected<std::vector<AccountId>, GeneralError> CoinageChainClient::query_recycler_members_view(
    std::uint8_t coin_value, std::uint32_t ring) const {
    auto out = ring_view("get_recycler_members",
                         "get_recycler_members(CoinValue,RingIndex) -> Vec<MemberOf<T>>",
                         coin_value, ring);
    if (!out) return std::unexpected(out.error());
    auto members = decode_account_list(*out);
    if (!members)
        return std::unexpected(
            GeneralError("SCALE decode of get_recycler_members: " + members.error()));
    return std::move(*members);
}

std::expected<std::optional<std::uint32_t>, GeneralError>
CoinageChainClient::query_recycler_ring_status_view(std::uint8_t coin_value,
                                                    std::uint32_t ring) const {
    auto out = ring_view("get_recycler_ring_status",
                         "get_recycler_ring_status(CoinValue,RingIndex) -> "
                         "Option<indiv_support::traits::RingStatus>",
                         coin_value, ring);
    if (!out) return std::unexpected(out.error());
    velmora_scale::Reader r(*out);
    auto tag = r.option_tag();
    if (!tag)
        return std::unexpected(
            GeneralError("SCALE decode of get_recycler_ring_status: " + tag.error()));
    // A None answer means the ring has no status and yields an empty optional. Some is followed by
    // the RingStatus bytes, of which only the included count is returned.
    if (!*tag) return std::optional<std::uint32_t>{};
    auto status = decode_ring_status(r.rest());
    if (!status)
        return std::unexpected(
            GeneralError("SCALE decode of get_recycler_ring_status: " + status.error()));
    return std::optional<std::uint32_t>{status->first.included};
}

std::expected<std::optional<std::uint32_t>, GeneralError>
CoinageChainClient::query_recycler_ring_revision_view(std::uint8_t coin_value,
                                                      std::uint32_t ring) const {
    auto out = ring_view("get_recycler_ring_revision",
                         "get_recycler_ring_revision(CoinValue,RingIndex) -> Option<RevisionIndex>",
                         coin_value, ring);
    if (!out) return std::unexpected(out.error());
    velmora_scale::Reader r(*out);
    auto tag = r.option_tag();
    if (!tag)
        return std::unexpected(
            GeneralError("SCALE decode of get_recycler_ring_revision: " + tag.error()));
    if (!*tag) return std::optional<std::uint32_t>{};
    // The Some payload is a fixed four-byte revision index.
    auto revision = r.u32();
    if (!revision)
        return std::unexpected(
            GeneralError("SCALE decode of get_recycler_ring_revision: " + revision.error()));
    return std::optional<std::uint32_t>{*revision};
}

std::expected<std::optional<std::uint32_t>, GeneralError> CoinageChainClient::query_recycler_state(
    std::uint8_t coin_value, std::uint32_t ring) const {
    // The existence check also runs ensure_metadata, so the view below sees fresh metadata.
    auto exists = storage_entry_exists(kPallet, "Recyclers");
    if (!exists) return std::unexpected(exists.error());
    auto viewed = query_recycler_ring_status_view(coin_value, ring);
    // The view's answer, success or error, is returned as is unless all three of these hold: it
    // failed, the legacy item exists, and the failure came from the runtime rather than the
    // transport.
    if (viewed || !*exists || !runtime_refused(viewed.error())) return viewed;
    // The view failed on a runtime that still has the legacy item: read that instead.
    Bytes ring_key;
    velmora_scale::put_u32(ring_key, ring);
    auto stored = fetch_storage_raw(kPallet, "Recyclers", {Bytes{coin_value}, ring_key});
    if (!stored) return std::unexpected(stored.error());
    // An absent legacy entry reads as no state, and a present one reports size_included.
    if (!*stored) return std::optional<std::uint32_t>{};
    auto state = decode_legacy_recycler_state(**stored);
    if (!state)
        return std::unexpected(
            GeneralError("SCALE decode of Coinage::Recyclers: " + state.error()));
    return std::optional<std::uint32_t>{state->first.size_included};
}

std::expected<std::optional<RecyclerLocation>, GeneralError>
CoinageChainClient::query_recycler_location(const AccountId& member) const {
    // Read straight from storage with the member key as the only key; this lookup has no view
    // fallback.
    auto stored = fetch_storage_raw(kPallet, "RecyclersCoinToRecycler",
                                    {Bytes(member.begin(), member.end())});
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<RecyclerLocation>{};
    auto location = decode_recycler_location(**stored);
    if (!location) return std::unexpected(location.error());
    return std::optional<RecyclerLocation>{*location};
}

std::expected<bool, GeneralError> CoinageChainClient::is_recycler_member_pending(
    std::uint8_t coin_value, std::uint32_t ring, const AccountId& member) const {
    auto exists = storage_entry_exists(kPallet, "RecyclersPendingCoins");
    if (!exists) return std::unexpected(exists.error());
    auto members = query_recycler_members_view(coin_value, ring);
    // From the view, a member counts as pending when it is absent from the returned member list.
    if (members) return std::ranges::find(*members, member) == members->end();
    if (!*exists || !runtime_refused(members.error())) return std::unexpected(members.error());
    Bytes ring_key;
    velmora_scale::put_u32(ring_key, ring);
    auto stored =
        fetch_storage_raw(kPallet, "RecyclersPendingCoins", {Bytes{coin_value}, ring_key});
    if (!stored) return std::unexpected(stored.error());
    // From legacy storage the test is inverted: pending means present in the stored pending list,
    // and an absent entry means not pending.
    if (!*stored) return false;
    auto pending = decode_account_list(**stored);
    if (!pending)
        return std::unexpected(
            GeneralError("SCALE decode of Coinage::RecyclersPendingCoins: " + pending.error()));
    return std::ranges::find(*pending, member) != pending->end();
}

std::expected<std::optional<std::uint32_t>, GeneralError>
CoinageChainClient::find_recycler_ring_index_for_member(std::uint8_t coin_value,
                                                        const AccountId& member) const {
    // The bound is inclusive, so up to kMaxRingSearch + 1 rings are queried. The first error stops
    // the scan, and an exhausted search returns an empty optional.
    for (std::uint32_t ring = 0; ring <= kMaxRingSearch; ++ring) {
        auto members = query_recycler_members_view(coin_value, ring);
        if (!members) return std::unexpected(members.error());
        if (std::ranges::find(*members, member) != members->end())
            return std::optional<std::uint32_t>{ring};
    }
    return std::optional<std::uint32_t>{};
}

std::expected<std::uint64_t, GeneralError> current_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch is reported with its tick count rather than wrapped into a huge
    // unsigned value.
    if (since.count() < 0)
        return std::unexpected(GeneralError(
            "system clock before unix epoch: " + std::to_string(-since.count()) + " ticks"));
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::expected<void, GeneralError> ensure_derivation_range(std::uint32_t start,
                                                          std::uint64_t count) {
    // The indexes start through start + count - 1 must fit in 32 bits. Start 0xFFFFFFFF with count
    // 1 reaches exactly 2^32 and passes; with count 2 it fails. A zero count is always accepted.
    if (count == 0) return {};
    if (count > 0xffffffffull)
        return std::unexpected(GeneralError("too many voucher loads requested"));
    if (static_cast<std::uint64_t>(start) + count > (std::uint64_t{1} << 32))
        return std::unexpected(GeneralError("derivation index range would overflow"));
    return {};
}

}  // namespace velmora_coinage
