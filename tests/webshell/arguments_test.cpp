// Described arguments: what a handler receives, and the one refusal of a call whose arguments
// cannot be taken.
#include "webshell/bridge/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webshell/plugins/plugin_command.h"

namespace webshell {
namespace {

using nlohmann::json;

// Builds a request as if the window "oyun" had called the command "cmd"; both names reappear in
// the expected values below. Passing std::nullopt for the window stands for a caller that is no
// window.
Request call(std::variant<json, RawBody> payload, std::optional<std::string> window = "oyun") {
  Request request;
  request.name = "cmd";
  request.payload = std::move(payload);
  request.window_label = std::move(window);
  return request;
}

// The key appears twice in this text, once as the argument at fault and once in the reason.
std::string missing(const char* key) {
  return std::string("invalid args `") + key +
         "` for command `cmd`: command cmd missing required key " + key;
}

TEST(TakeArgs, InOrderTheFirstThatCannotBeTakenAnswersAndLaterOnesAreNotLookedAt) {
  struct Case {
    const char* label;
    json args;
    const char* error;  // nullptr: taken
  };
  // `error` names the argument that must be blamed. With {"b": "no"} both are wrong, a by absence
  // and b by type, and a must win because it is asked for first. The last case shows that null
  // counts as missing for a required argument.
  const Case cases[] = {
      {"both there", {{"a", "x"}, {"b", true}}, nullptr},
      {"first missing, second wrong too: the first is told", {{"b", "no"}}, "a"},
      {"first wrong, second missing: the first is told", {{"a", 5}}, "a"},
      {"second missing", {{"a", "x"}}, "b"},
      {"second null", {{"a", "x"}, {"b", nullptr}}, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto request = call(c.args);
    const auto taken = take_args<std::string, bool>(request, "a", "b");
    if (!c.error) {
      ASSERT_TRUE(taken.ok()) << taken.error();
      EXPECT_EQ(std::get<0>(*taken), "x");
      EXPECT_TRUE(std::get<1>(*taken));
    } else {
      ASSERT_FALSE(taken.ok());
      // rfind with position 0 can match at the start only, so this tests for a prefix. The closing
      // backtick belongs to it, so that `a` would not match a longer key.
      EXPECT_EQ(taken.error().rfind(std::string("invalid args `") + c.error + "`", 0), 0u)
          << taken.error();
    }
  }
}

TEST(TakeArgs, OptionalIsNoneOnlyWhenAbsentNullOrABytePayload) {
  // The last entry is the counter-check: a present string must come through as a value.
  const std::pair<std::variant<json, RawBody>, std::optional<std::string>> none_cases[] = {
      {json::object(), std::nullopt},
      {json(nullptr), std::nullopt},
      {json{{"a", nullptr}}, std::nullopt},
      {RawBody{}, std::nullopt},
      {json{{"a", "x"}}, "x"},
  };
  for (const auto& [payload, want] : none_cases) {
    auto request = call(payload);
    const auto taken = take_arg<std::optional<std::string>>(request, "a");
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(*taken, want);
  }
  // Present but of another type is an error, not none.
  auto wrong = call(json{{"a", 5}});
  // Reading a wrong type as none would hide a page's mistake, so the type error must come through
  // although the argument is optional.
  EXPECT_EQ(take_arg<std::optional<std::string>>(wrong, "a").error(),
            "invalid args `a` for command `cmd`: invalid type: integer `5`, expected a string");
  // A required argument of a byte payload is the framework's bytes text.
  auto bytes = call(RawBody{});
  EXPECT_EQ(take_arg<std::string>(bytes, "a").error(),
            "invalid args `a` for command `cmd`: command cmd expected a value for key a but the "
            "IPC call used a bytes payload");
}

TEST(TakeArgs, WholeNumbersOutsideI64AreRefusedNotWrapped) {
  struct Case {
    json value;
    std::optional<std::int64_t> want;
  };
  // INT64_MAX + 1 is 9223372036854775808, which a plain cast would turn into INT64_MIN, and
  // UINT64_MAX would become -1. 1.5 must be refused as well, not cut to 1.
  const Case cases[] = {
      {json(-3), -3},
      {json(std::uint64_t{INT64_MAX}), INT64_MAX},
      {json(std::uint64_t{INT64_MAX} + 1), std::nullopt},
      {json(UINT64_MAX), std::nullopt},
      {json(1.5), std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = call(json{{"n", c.value}});
    const auto taken = take_arg<std::int64_t>(request, "n");
    if (c.want) {
      ASSERT_TRUE(taken.ok()) << c.value;
      EXPECT_EQ(*taken, *c.want);
    } else {
      // The message is evaluated only when the assertion fails, which is when `taken` holds a
      // value, so reading it there is valid.
      ASSERT_FALSE(taken.ok()) << c.value << " taken as " << *taken;
      EXPECT_NE(taken.error().find("expected i64"), std::string::npos) << taken.error();
    }
  }
}

TEST(TakeArgs, SourcesBesideTheKeys) {
  auto request = call(json{{"label", "other"}});
  // Each source fills the type at the same position, so the two strings come from different
  // places: the first is the calling window, the second the key "label", which wins over the
  // caller when present.
  auto taken = take_args<std::string, std::string, AppHandle>(request, caller_window,
                                                              or_caller("label"), app_handle);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(std::get<0>(*taken), "oyun");
  EXPECT_EQ(std::get<1>(*taken), "other");

  // or_caller: absent and null fall back to the caller; a caller that is no window fails.
  for (const json& args : {json::object(), json{{"label", nullptr}}}) {
    // take_args gives a tuple even for a single argument, hence the comparison with make_tuple.
    auto from_caller = call(args);
    EXPECT_EQ(*take_args<std::string>(from_caller, or_caller("label")), std::make_tuple("oyun"));
    auto no_window = call(args, std::nullopt);
    EXPECT_EQ(take_args<std::string>(no_window, or_caller("label")).error(), kNotAWindowText);
  }
  auto no_window = call(json::object(), std::nullopt);
  EXPECT_EQ(take_args<std::string>(no_window, caller_window).error(), kNotAWindowText);

  // The whole payload is moved into the argument.
  auto raw = call(RawBody{{1, 2, 3}, {{"qm-tur", "resim"}}});
  auto payload = take_args<std::variant<json, RawBody>>(raw, whole_payload);
  ASSERT_TRUE(payload.ok());
  // The variant must still hold the bytes; get_if answers null for the JSON alternative, which the
  // assertion below turns into a failure instead of a bad access.
  const auto* body = std::get_if<RawBody>(&std::get<0>(*payload));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

// A record of arguments with its own keys, as a command's options or a list's elements are.
struct Entry {
  // title is the one required member; the optional ones may be absent or null.
  std::string title;
  std::optional<std::string> body;
  std::optional<std::int64_t> id;
};

}  // namespace

// A specialization must stand in a namespace that encloses its template, so the unnamed namespace
// is closed for it and opened again after. It must also come before the first take_arg<Entry>.
// `expected` is the phrase that ends the type error for a value that is no record, and the order
// of `fields` decides which wrong member is told first.
template <>
struct ArgRecord<Entry> {
  static constexpr std::string_view expected = "an entry";
  static constexpr auto fields =
      std::tuple{arg_field("title", &Entry::title), arg_field("body", &Entry::body),
                 arg_field("id", &Entry::id)};
};

namespace {

TEST(ArgRecords, MembersAreWordedAsArgumentsOfTheirOwnInDeclarationOrder) {
  // An error inside the record names the member and not `e`, the key the record came under. In the
  // third case id is wrong too and stands first in the text, yet title is told.
  const std::pair<json, std::string> refused[] = {
      {json(5), "invalid args `e` for command `cmd`: invalid type: integer `5`, expected an entry"},
      {json::object(), missing("title")},
      // Both wrong: the first declared is told, whatever the order of the text.
      {json{{"id", "x"}, {"title", 5}},
       "invalid args `title` for command `cmd`: invalid type: integer `5`, expected a string"},
      {json{{"title", "t"}, {"body", true}},
       "invalid args `body` for command `cmd`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [record, text] : refused) {
    auto request = call(json{{"e", record}});
    const auto taken = take_arg<Entry>(request, "e");
    ASSERT_FALSE(taken.ok()) << record;
    EXPECT_EQ(taken.error(), text);
  }
  // A key without a field, like "extra", is ignored, and a null body reads as none.
  auto request = call(json{{"e", {{"title", "t"}, {"body", nullptr}, {"id", 7}, {"extra", 1}}}});
  const auto taken = take_arg<Entry>(request, "e");
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->title, "t");
  EXPECT_FALSE(taken->body);
  EXPECT_EQ(taken->id, 7);

  // The arguments themselves as one record: a call without any reads as an empty object.
  auto bare = call(json(nullptr));
  // With whole_arguments the record's members are the call's own keys, so the missing title is
  // told as for any plain argument.
  EXPECT_EQ(take_args<Entry>(bare, whole_arguments).error(), missing("title"));
}

// A command table: each handler gets its typed arguments, or never runs.
struct Counter {
  // The context that run_command passes to the handlers. Each handler that takes it records itself
  // first, so a test can tell a handler that failed from one that never ran.
  std::vector<std::string> ran;
};

// Records itself before it looks at the sum: 2 + -3 = -1 gives the error "negative" from a handler
// that did run.
base::Result<std::int64_t> add(Counter& counter, std::int64_t a, std::int64_t b) {
  counter.ran.push_back("add");
  if (a + b < 0) return base::err("negative");
  return a + b;
}

// Takes the request itself and answers through its responder, so its void return is not the
// answer, unlike in `nothing`, whose empty result is answered as null.
void later(Request& request, Counter& counter, const std::string& text) {
  counter.ran.push_back("later");
  request.responder.resolve("saw " + text);
}

base::Result<void> nothing(Counter& counter) {
  counter.ran.push_back("nothing");
  return {};
}

std::string label(const std::string& window) { return window; }

// The names and sources after each command name stand for the handler's parameters that follow its
// context, in order. `label` takes no Counter, so its entry states the context type, which gives
// it the same element type as the rest.
constexpr PluginCommand<Counter> kTable[] = {
    command<add>("add", "a", "b"),
    command<later>("later", "text"),
    command<nothing>("nothing"),
    command<label, Counter>("label", caller_window),
};

// `found` tells whether the table knows the name, `answer` whether the responder was used; they
// are kept apart so that a command that is found but stays silent is noticed.
struct Run {
  bool found = false;
  std::optional<Answer> answer;
};

Run run(Counter& counter, const std::string& name, json args) {
  Run result;
  auto request = call(std::move(args));
  request.name = name;
  // The lambda holds `result` by reference, so the answer must come before this function returns;
  // the handlers of this table all answer within the call.
  request.responder = Responder([&](Answer answer) { result.answer = std::move(answer); });
  result.found = run_command(kTable, request, name, counter);
  return result;
}

TEST(PluginCommands, HandlersGetTypedArgumentsOrDoNotRun) {
  Counter counter;
  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;
    bool ran;  // the handler ran (it records itself)
  };
  // `ok` and `ran` are separate because a call can fail in two ways: "negative" comes from the
  // handler, while a missing or mistyped argument is answered without running it. The string "2"
  // is not read as a number.
  const Case cases[] = {
      {"add", {{"a", 2}, {"b", 3}}, true, 5, true},
      {"add", {{"a", 2}, {"b", -3}}, false, "negative", true},
      {"add",
       {{"a", 2}},
       false,
       "invalid args `b` for command `add`: command add missing required key b",
       false},
      {"add",
       {{"a", "2"}, {"b", 3}},
       false,
       "invalid args `a` for command `add`: invalid type: string \"2\", expected i64",
       false},
      {"later", {{"text", "x"}}, true, "saw x", true},
      {"nothing", json::object(), true, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is shared by all cases, so each one compares with the count just before it.
    const auto before = counter.ran.size();
    const auto result = run(counter, c.name, c.args);
    ASSERT_TRUE(result.found);
    ASSERT_TRUE(result.answer);
    EXPECT_EQ(result.answer->ok, c.ok);
    EXPECT_EQ(result.answer->value, c.value);
    EXPECT_EQ(counter.ran.size(), before + (c.ran ? 1 : 0));
  }
  // A handler without the table's context still runs with its sources.
  const auto window = run(counter, "label", json::object());
  ASSERT_TRUE(window.answer);
  EXPECT_EQ(window.answer->value, "oyun");
  // An unknown name is reported through the return value, which leaves it to the caller what to
  // answer.
  EXPECT_FALSE(run(counter, "nope", json::object()).found);
}

}  // namespace
}  // namespace webshell
