/*
 * Checks a vault request first, then moves the blocking Secret Service call onto a strand and
 * awaits its answer against a timer. A refused key, or for writes an oversized value, never
 * reaches the queue; the queued function repeats the checks, so direct callers meet the same
 * rules. The store call and the timer share one answer slot and one GCancellable. Every outcome
 * leaves as JSON or an error text.
 */
#include "app/desktop/credential_vault.h"

#include <functional>
#include <memory>
#include <utility>

#include "app/desktop/secret_store.h"
#include "base/c_handle.h"
#include "base/runtime.h"

namespace app {

namespace {

constexpr std::string_view key_prefix = "hesap:";
// Counts the prefix too, so at most 74 bytes may follow "hesap:".
constexpr std::size_t key_max_bytes = 80;

using Answer = base::Result<nlohmann::ordered_json>;
using AnswerChannel = base::Oneshot<Answer>;

using Cancellable = std::shared_ptr<GCancellable>;

// The vault's thread: a strand of the blocking pool, so calls run one at a time, in order.
asio::strand<asio::any_io_executor>& vault_strand() {
  // All calls must share this one strand; a strand per call would let them overlap on the pool's
  // threads.
  static auto strand = asio::make_strand(base::runtime().blocking_executor());
  return strand;
}

using StoreCall = std::function<Answer(GCancellable*)>;

AsyncAnswer run_on_vault_thread(StoreCall call, std::chrono::seconds limit) {
  auto channel = AnswerChannel::make();
  auto receiver = std::move(channel.second);
  // Whichever answers first, the call or its time limit, is the answer.
  auto answer = std::make_shared<base::FirstValue<Answer>>(std::move(channel.first));
  // Held jointly by the queued call and the timer handler, because after a timeout the call may
  // still be running when this coroutine has finished.
  const Cancellable cancel(g_cancellable_new(), base::FreeWith<g_object_unref>{});

  asio::post(vault_strand(), [answer, cancel, call = std::move(call)] {
    // A call whose time ran out while it was queued is not started at all.
    if (g_cancellable_is_cancelled(cancel.get())) return;
    answer->send(call(cancel.get()));
  });

  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([answer, cancel, limit](const asio::error_code& error) {
    if (error) return;  // the call answered first
    // Answer before cancelling: in the other order the cancelled call could return its own error
    // first and take the slot from the timeout text.
    answer->send(base::err(vault_timeout_text(limit)));
    g_cancellable_cancel(cancel.get());
  });
  // Drops this coroutine's share, so only the two handlers keep the sending end alive while it
  // waits.
  answer.reset();

  std::optional<Answer> result = co_await receiver.receive();
  // If the call won, the pending wait ends with an error and its handler neither answers nor
  // cancels.
  timer.cancel();
  if (!result) co_return base::err(vault_timeout_text(limit));
  co_return std::move(*result);
}

// An absent record becomes JSON null, while a stored empty text stays "", so the two remain
// distinct.
Answer to_answer(base::Result<std::optional<std::string>> read) {
  if (!read) return std::move(read).take_error();
  if (!*read) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(std::move(**read));
}

Answer to_answer(base::Result<void> done) {
  if (!done) return std::move(done).take_error();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

base::Result<VaultEntry> vault_entry(std::string_view key) {
  // Bytes, not characters: the limits bind the encoded key. A zero byte would end the
  // attribute early and make "hesap:\0x" address the record of "hesap:".
  if (key.size() < key_prefix.size() || key.size() > key_max_bytes ||
      key.substr(0, key_prefix.size()) != key_prefix || key.find('\0') != std::string_view::npos)
    return base::err("gecersiz anahtar");
  return VaultEntry{std::string(key), std::string(key) + "." + std::string(vault_service)};
}

// Counts lead bytes only: 61 gives 1, C4 9F gives 1, E2 82 AC gives 1 and F0 9F 98 80 gives 2, so
// these ten bytes make 5 units. Malformed input is not detected.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

base::Result<std::optional<std::string>> vault_read(std::string_view key, GCancellable* cancel) {
  auto entry = vault_entry(key);
  if (!entry) return std::move(entry).take_error();
  return secret_lookup(vault_service, entry->key, cancel);
}

// Exactly 1280 units pass and 1281 are refused; the message says 2560 because each unit takes two
// bytes.
base::Result<void> vault_value_check(std::string_view value) {
  if (utf16_length(value) > vault_value_limit)
    return base::err("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                     std::to_string(vault_value_limit * 2) + " chars");
  return {};
}

base::Result<void> vault_write(std::string_view key, std::string_view value, GCancellable* cancel) {
  auto entry = vault_entry(key);
  if (!entry) return std::move(entry).take_error();
  if (auto fits = vault_value_check(value); !fits) return fits;
  return secret_store(vault_service, entry->key, entry->label, value, cancel);
}

base::Result<void> vault_delete(std::string_view key, GCancellable* cancel) {
  auto entry = vault_entry(key);
  if (!entry) return std::move(entry).take_error();
  return secret_clear(vault_service, entry->key, cancel);
}

std::string vault_timeout_text(std::chrono::seconds limit) {
  return "Couldn't access platform secure storage: the Secret Service did not answer within " +
         std::to_string(limit.count()) + " s";
}

AsyncAnswer kasa_oku(std::string anahtar, std::chrono::seconds limit) {
  if (auto entry = vault_entry(anahtar); !entry) co_return std::move(entry).take_error();
  // The lambda owns the key, since it may run after this coroutine has already answered with a
  // timeout.
  StoreCall call = [anahtar = std::move(anahtar)](GCancellable* cancel) {
    return to_answer(vault_read(anahtar, cancel));
  };
  co_return co_await run_on_vault_thread(std::move(call), limit);
}

// The key is checked before the value, so when both are bad the key error is the one reported.
AsyncAnswer kasa_yaz(std::string anahtar, std::string deger, std::chrono::seconds limit) {
  if (auto entry = vault_entry(anahtar); !entry) co_return std::move(entry).take_error();
  if (auto fits = vault_value_check(deger); !fits) co_return std::move(fits).take_error();
  StoreCall call = [anahtar = std::move(anahtar), deger = std::move(deger)](GCancellable* cancel) {
    return to_answer(vault_write(anahtar, deger, cancel));
  };
  co_return co_await run_on_vault_thread(std::move(call), limit);
}

// Success answers null, whether or not a record existed.
AsyncAnswer kasa_sil(std::string anahtar, std::chrono::seconds limit) {
  if (auto entry = vault_entry(anahtar); !entry) co_return std::move(entry).take_error();
  StoreCall call = [anahtar = std::move(anahtar)](GCancellable* cancel) {
    return to_answer(vault_delete(anahtar, cancel));
  };
  co_return co_await run_on_vault_thread(std::move(call), limit);
}

}  // namespace app
