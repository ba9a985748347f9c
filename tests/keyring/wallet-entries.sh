#!/usr/bin/env bash
# Run by run-with-keyring.sh: stores the wallet's two credential-store entries with secret-tool,
# checks that a new wallet reads them, then locks the login collection and checks that both
# read as absent without hanging on an unlock prompt.
#   wallet-entries.sh <wallet_keyring_check binary>
set -euo pipefail
check=$1
export VELMORA_KEYRING_SERVICE=io.velmora.cobrel.app

printf '%s' "legal winner thank year wave sausage worth useful legal winner thank yellow" |
    secret-tool store --label="wallet master mnemonic" \
        service "$VELMORA_KEYRING_SERVICE" username master-mnemonic
printf '%s' '{"address":"5FpairedAddress","session_key":"00112233445566778899AABBCCDDEEFF",'\
'"identity_pubkey":"'"$(printf 'ab%.0s' $(seq 32))"'","p256_pubkey":"04'"$(printf 'cd%.0s' $(seq 64))"'",'\
'"display_name":"Test phone"}' |
    secret-tool store --label="paired session" \
        service "$VELMORA_KEYRING_SERVICE" username paired-session
# An entry of another service with the same name must not be taken for ours.
printf '%s' "unrelated" |
    secret-tool store --label="other" service other.example.app username master-mnemonic

"$check" --gtest_filter='RealKeyring.Unlocked*'

dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login \
    >/dev/null
"$check" --gtest_filter='RealKeyring.Locked*'
