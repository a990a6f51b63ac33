// The check of the shell's self-update: is a newer shell offered, and may it be installed?
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "core/self_update/release_manifest.h"
#include "core/self_update/settings.h"

namespace core {

// Asks each endpoint in turn for the release manifest (at most max_manifest_bytes of it),
// those that failed lately (server_memory.h) after the others; each must end within the
// client's document_deadline, and one that another endpoint follows must begin its answer
// within the client's answer_timeout. An endpoint counts as failed when it does not answer,
// answers no valid manifest, or offers an installer whose signature is not the publisher's
// for this product, target and version (see installer_signature.h); the next endpoint is
// asked then. The offer's address comes back absolute. Fails with "guncelleme bildirimi
// alinamadi: " and every endpoint's failure ("{endpoint}: {text}", in the endpoints' own
// order, joined by " | ") when no endpoint gives a usable answer, and with "guncelleme
// {version} son denemede kurulamadi; ..." when the offered version failed to install a short
// while ago (install_attempt.h).
asio::awaitable<base::Result<std::optional<UpdateOffer>>> check_for_self_update(
    SelfUpdateSettings settings);

}  // namespace core
