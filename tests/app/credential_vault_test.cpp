/*
 * Checks the credential vault from its key and length rules to the items it leaves in the Secret
 * Service. The key, length and unreachable-store tests need no running service. The
 * `CredentialVault` fixture obtains one once for the suite, skips without a session bus and
 * deletes the keys it handed out. Its tests reach the store by the commands through the
 * dispatcher, by the `vault_*` functions, and by libsecret with a schema of their own, which shows
 * what another program would find.
 */
#include "app/desktop/credential_vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/dispatch_command.h"
#include "block_on.h"
#include "patience.h"
#include "secret_service.h"

namespace {

using nlohmann::json;

// The item layout as another program (or a later version of this one) would spell it.
const SecretSchema* foreign_schema() {
  // Static, because the returned pointer must outlive the call. The zeroed rest of the attribute
  // array ends the list at the first null name. Zero flags also make libsecret match the schema
  // name, so a renamed schema in the vault would make these searches find nothing.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.quillmarrow.game.Kasa";
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

TEST(VaultKey, ChecksBytesPrefixAndTouchesNoStore) {
  struct Case {
    std::string key;
    bool accepted;
  };
  // A key must start with "hesap:", have at most 80 bytes and hold no zero byte. The last case
  // passes its length, 8, because a string built from the bare literal would end at the zero byte
  // and test the accepted "hesap:" instead.
  const Case cases[] = {
      {"hesap:", true},                                       // exactly six bytes
      {"hesap:" + std::string(74, 'a'), true},                // 80 bytes
      {"hesap:" + std::string(75, 'a'), false},               // 81 bytes
      {"hesap", false},                                       // shorter than the prefix
      {"", false},                                            //
      {"Hesap:x", false},                                     // prefix is case-sensitive
      {"xhesap:", false},                                     //
      {"hesap:" + std::string(72, 'a') + "\xC3\xBC", true},   // 80 bytes, 79 characters
      {"hesap:" + std::string(73, 'a') + "\xC3\xBC", false},  // 81 bytes, 80 characters
      {std::string("hesap:\0x", 8), false},  // would address the record of "hesap:"
  };
  for (const auto& c : cases) {
    const auto entry = app::vault_entry(c.key);
    EXPECT_EQ(entry.ok(), c.accepted) << c.key;
    if (c.accepted) continue;
    EXPECT_EQ(entry.error(), "gecersiz anahtar") << c.key;
    // Refused before any store is asked: these answer even where no Secret Service exists.
    const auto read = qm_test::block_on(app::kasa_oku(c.key));
    const auto write = qm_test::block_on(app::kasa_yaz(c.key, "v"));
    const auto remove = qm_test::block_on(app::kasa_sil(c.key));
    ASSERT_FALSE(read.ok() || write.ok() || remove.ok()) << c.key;
    EXPECT_EQ(read.error(), "gecersiz anahtar");
    EXPECT_EQ(write.error(), "gecersiz anahtar");
    EXPECT_EQ(remove.error(), "gecersiz anahtar");
  }
  const auto entry = app::vault_entry("hesap:x");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->key, "hesap:x");
  EXPECT_EQ(entry->label, "hesap:x.Quillmarrow");
}

TEST(VaultValue, CountsUtf16CodeUnits) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  // A character takes two units only when it lies outside the BMP. The last text therefore counts
  // 1 + 2 + 1 + 2 = 6, though it has four characters and ten UTF-8 bytes.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3\xBC\xE2\x82\xAC", 3},  // a, ü, €: one unit each
      {"\xF0\x9F\x98\x80", 2},       // outside the BMP: a surrogate pair
      {"x\xF0\x9F\x98\x80y\xF0\x9F\x98\x80", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(app::utf16_length(c.text), c.units) << c.text;
}

// Without a Secret Service on the bus the store cannot be reached; the text says so. Runs in a
// fresh process so that no connection of this one is reused.
TEST(VaultUnreachable, SaysTheStoreCannotBeAccessed) {
  // The address is set inside the death-test statement, so only the child loses its bus. The child
  // prints the outcome to stderr, the stream the pattern is matched against, and exits with 0
  // either way; the pattern alone decides.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-test-bus", 1);
        const auto read = app::vault_read("hesap:x");
        std::cerr << (read ? std::string("read succeeded") : read.error());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^Couldn't access platform secure storage: .+");
}

class CredentialVault : public ::testing::Test {
 protected:
  // An empty text means that the service is ready, "no session bus" skips the tests, and any other
  // text fails them.
  static void SetUpTestSuite() { service_problem() = qm_test::ensure_secret_service(); }
  void SetUp() override {
    if (service_problem() == "no session bus") GTEST_SKIP() << "no session bus";
    ASSERT_EQ(service_problem(), "");
  }
  void TearDown() override {
    // Deleting an absent record is no error, so keys that were never written or are already gone
    // can stay in the list. A test that stops halfway is cleaned up as well.
    for (const auto& key : used_) (void)app::vault_delete(key);
  }
  // Kept outside the fixture object, because each test gets a new fixture while the setup runs
  // once.
  static std::string& service_problem() {
    static std::string problem;
    return problem;
  }
  // A key of this process, so that test processes running at once never share a record.
  std::string key(const std::string& name) {
    // Process 4711 and the name "round" give "hesap:4711-round", which keeps the prefix and stays
    // well below the length limit.
    used_.push_back("hesap:" + std::to_string(getpid()) + "-" + name);
    return used_.back();
  }

  // One call through the program's own dispatcher; its task answers.
  static webshell::Answer call(const std::string& name, json args) {
    std::promise<webshell::Answer> answer;
    auto answered = answer.get_future();
    webshell::Request request{
        name, std::move(args), "oyun", webshell::AppHandle(),
        webshell::Responder([&](webshell::Answer a) { answer.set_value(a); })};
    EXPECT_TRUE(app::dispatch_command(request)) << name;
    // The answer arrives through the responder, apart from the dispatcher's return value. The
    // limited wait turns a lost answer into a failure instead of a hang.
    if (answered.wait_for(qm_test::patience()) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {false, "no answer"};
    }
    return answered.get();
  }

 private:
  std::vector<std::string> used_;
};

TEST_F(CredentialVault, CommandsRoundTripReplaceAndDelete) {
  const auto k = key("round");
  struct Step {
    const char* command;
    json args;
    bool ok;
    json value;
  };
  // The steps work on one record and depend on their order. An absent record reads as success with
  // null, not as an error, and the second write replaces the first. In a refused step the value
  // carries the error text.
  const Step steps[] = {
      {"kasa_oku", {{"anahtar", k}}, true, nullptr},  // never written
      {"kasa_sil", {{"anahtar", k}}, true, nullptr},  // deleting nothing is no error
      {"kasa_yaz", {{"anahtar", k}, {"deger", "ilk"}}, true, nullptr},
      {"kasa_yaz", {{"anahtar", k}, {"deger", "ikinci \xC3\xBC \xF0\x9F\x98\x80"}}, true, nullptr},
      {"kasa_oku", {{"anahtar", k}}, true, "ikinci \xC3\xBC \xF0\x9F\x98\x80"},
      {"kasa_sil", {{"anahtar", k}}, true, nullptr},
      {"kasa_oku", {{"anahtar", k}}, true, nullptr},
      {"kasa_yaz", {{"anahtar", "Hesap:x"}, {"deger", "v"}}, false, "gecersiz anahtar"},
  };
  for (const auto& step : steps) {
    const auto answer = call(step.command, step.args);
    EXPECT_EQ(answer.ok, step.ok) << step.command << " " << step.args;
    EXPECT_EQ(answer.value, step.value) << step.command << " " << step.args;
  }
}

TEST_F(CredentialVault, WritingTwiceLeavesOneItemInTheBindingLayout) {
  const auto k = key("layout");
  ASSERT_TRUE(app::vault_write(k, "eski"));
  ASSERT_TRUE(app::vault_write(k, "yeni"));

  GError* error = nullptr;
  // `SECRET_SEARCH_ALL` returns every match and not just the first, so a second item left by the
  // second write would make the length 2.
  GList* items = secret_password_search_sync(foreign_schema(), SECRET_SEARCH_ALL, nullptr, &error,
                                             "service", "Quillmarrow", "key", k.c_str(), nullptr);
  // The message is read only when the assertion fails, and then `error` is not null.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = static_cast<SecretRetrievable*>(items->data);
  gchar* label = secret_retrievable_get_label(item);
  EXPECT_EQ(std::string(label), k + ".Quillmarrow");
  g_free(label);
  // The caller owns both the list and its items, so both are released here.
  g_list_free_full(items, g_object_unref);

  gchar* stored = secret_password_lookup_sync(foreign_schema(), nullptr, &error, "service",
                                              "Quillmarrow", "key", k.c_str(), nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored), "yeni");  // the value as plain UTF-8 text
  // Wipes the text before freeing it, which `g_free` would not do.
  secret_password_free(stored);
}

TEST_F(CredentialVault, EmptyValueAndZeroBytesComeBackAsWritten) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"zero", std::string("a\0b", 3)},
  };
  // An empty value must stay distinct from an absent record, which reads as null. The zero byte
  // shows that the value's length is kept and the text does not end at "a".
  for (const auto& [name, value] : cases) {
    const auto k = key(name);
    ASSERT_TRUE(app::vault_write(k, value)) << name;
    const auto read = app::vault_read(k);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), std::optional<std::string>(value)) << name;  // text, not null
  }
}

TEST_F(CredentialVault, ValueLimitIsCountedInUtf16Units) {
  const auto k = key("limit");
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string at_limit;
  for (int i = 0; i < 640; ++i) at_limit += emoji;  // 1280 units, 2560 bytes
  ASSERT_TRUE(app::vault_write(k, at_limit));
  EXPECT_EQ(app::vault_read(k).value(), at_limit);

  // Both texts have 1281 units. The second has only 1281 UTF-8 bytes, so a limit of 2560 counted
  // in UTF-8 bytes would let it through; in UTF-16 it takes 2562 bytes.
  const std::string over_texts[] = {at_limit + "a", std::string(1281, 'a')};
  for (const auto& over : over_texts) {
    const auto written = qm_test::block_on(app::kasa_yaz(k, over));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
              "chars");
  }
  EXPECT_EQ(app::vault_read(k).value(), at_limit);  // the refused writes left the record alone
  EXPECT_TRUE(app::vault_write(k, std::string(1280, 'a')));
}

TEST_F(CredentialVault, ForeignItemThatIsNotUtf8IsRefused) {
  const auto k = key("foreign");
  const std::string label = k + ".Quillmarrow";
  // The bytes 0xFF and 0xFE never occur in UTF-8. The item carries the vault's own attributes, so
  // `vault_read` finds it and must judge its content.
  SecretValue* bytes = secret_value_new("\xFF\xFE\x00", 3, "application/octet-stream");
  GError* error = nullptr;
  const bool stored = secret_password_store_binary_sync(
      foreign_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), bytes, nullptr, &error, "service",
      "Quillmarrow", "key", k.c_str(), nullptr);
  secret_value_unref(bytes);
  ASSERT_TRUE(stored) << (error ? error->message : "");
  const auto read = app::vault_read(k);
  // Unreadable content is an error and not null, so a caller can tell it from a record that does
  // not exist.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
  EXPECT_TRUE(app::vault_write(k, "onarildi"));  // a write replaces it
  EXPECT_EQ(app::vault_read(k).value(), "onarildi");
}

}  // namespace
