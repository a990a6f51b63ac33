// The desktop's Secret Service (through libsecret) as a store of small texts. Each item is
// found by two attributes, "service" and "key"; its label is shown in keyring managers and
// is never used to find it. The secret travels as UTF-8 bytes of content type "text/plain".
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

// Error texts: "Couldn't access platform secure storage: {}" when no Secret Service can be
// reached or the keyring stays locked, "Platform secure storage failure: {}" for any other
// failure, and "Data is not UTF-8 encoded" for a stored secret that is no UTF-8 text.
// None of them carries the secret.
//
// Each call blocks until the Secret Service answers, or until `cancel` is cancelled (then it
// fails with the store's text for a cancelled call): never call them on the main thread.

// The stored text, or none when no item matches.
base::Result<std::optional<std::string>> secret_lookup(std::string_view service,
                                                       std::string_view key,
                                                       GCancellable* cancel = nullptr);
// Creates the item, or replaces the secret and label of the item that matches.
base::Result<void> secret_store(std::string_view service, std::string_view key,
                                std::string_view label, std::string_view secret,
                                GCancellable* cancel = nullptr);
// Removes the matching item; removing nothing succeeds.
base::Result<void> secret_clear(std::string_view service, std::string_view key,
                                GCancellable* cancel = nullptr);

}  // namespace app
