// The pure parts of the link facilities: the hand-over's wire form, the desktop entry that
// registers the link scheme, and which command lines carry a link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webshell/instance/hand_over.h"
#include "webshell/plugins/deep_link.h"
#include "webshell/scheme/scheme_handler_file.h"

namespace webshell {
namespace {

using nlohmann::json;

TEST(HandOver, RoundTripsEveryArgumentExactly) {
  const std::vector<HandOver> cases = {
      {{"/usr/bin/app"}, "/home/u"},
      {{"/usr/bin/app", "", "two words", "a=b\nc", "\xff\xfe not utf-8"}, ""},
      {{}, "/"},
  };
  for (const auto& hand_over : cases) {
    const auto bytes = encode_hand_over(hand_over);
    ASSERT_TRUE(bytes) << hand_over.working_folder;
    EXPECT_EQ(decode_hand_over(*bytes), hand_over);
  }
}

TEST(HandOver, RefusesWhatItCannotCarryOrDidNotWrite) {
  EXPECT_FALSE(encode_hand_over({{"/app", std::string("a\0b", 3)}, "/"}));
  EXPECT_FALSE(encode_hand_over({{"/app", std::string(kMaxHandOverBytes, 'x')}, "/"}));

  const auto good = *encode_hand_over({{"/app", "x"}, "/w"});
  const std::vector<std::string> bad = {
      "",
      good.substr(0, good.size() - 1),                    // last field not ended
      "other-tag" + good.substr(good.find('\0')),         // not our form
      good.substr(0, good.find('\0') + 1),                // tag only, no working folder
      good + std::string(kMaxHandOverBytes, 'x') + '\0',  // over the bound
  };
  for (const auto& bytes : bad) EXPECT_FALSE(decode_hand_over(bytes)) << bytes.size();
}

TEST(SchemeHandlerFile, ExecQuotesThePathSoNothingInItActs) {
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  };
  const std::vector<Case> cases = {
      {"/opt/q/quillmarrow", R"("/opt/q/quillmarrow" %u)"},
      {"/opt/my app/q", R"("/opt/my app/q" %u)"},
      // A field code, shell characters and quotes in the path stay literal.
      {"/opt/100%u/q", R"("/opt/100%%u/q" %u)"},
      {"/opt/$HOME/`id`/\"q\"", R"("/opt/\\$HOME/\\`id\\`/\\"q\\"" %u)"},
      {"/opt/a\\b/q", R"("/opt/a\\\\b/q" %u)"},
      {"relative/q", std::nullopt},
      {"", std::nullopt},
      {"/opt/q\nExec=/bin/evil", std::nullopt},  // would add a line to the entry
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.path), c.exec) << c.path;
}

TEST(SchemeHandlerFile, EntryDeclaresEachSchemeAndStaysHidden) {
  const auto entry =
      scheme_handler_entry("Quill\nmarrow", "/opt/q/quillmarrow", {"quillmarrow", "qm-test"});
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quill marrow\n"
            "Exec=\"/opt/q/quillmarrow\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/quillmarrow;x-scheme-handler/qm-test;\n");
  // The app's own keys come last; a key that could start a line or group of its own is refused.
  const auto marked = scheme_handler_entry("Q", "/opt/q", {"q"}, {{"X-Q-Id", "com.q\nx"}});
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->ends_with("MimeType=x-scheme-handler/q;\nX-Q-Id=com.q x\n")) << *marked;
  EXPECT_FALSE(scheme_handler_entry("Q", "/opt/q", {"q"}, {{"X-Q\n[Other]", "v"}}));
  EXPECT_FALSE(scheme_handler_entry("Q", "/opt/q", {"q"}, {{"", "v"}}));
  EXPECT_FALSE(scheme_handler_entry("Q", "/opt/q", {}));
  EXPECT_FALSE(scheme_handler_entry("Q", "/opt/q", {"ok", "bad;x-scheme-handler/https"}));
  EXPECT_EQ(scheme_handler_file_name("com.example.app"), "com.example.app-handler.desktop");
}

TEST(DeepLinkSettings, SchemesComeFromTheDesktopList) {
  EXPECT_EQ(deep_link_schemes(json{{"desktop", {{"schemes", {"quillmarrow", "Other+X"}}}},
                                   {"mobile", json::array({{{"scheme", {"ignored"}}}})}}),
            (std::vector<std::string>{"quillmarrow", "other+x"}));
  // Entries that cannot be a scheme are left out; a setting without the list gives none.
  EXPECT_EQ(deep_link_schemes(json{{"desktop", {{"schemes", {"ok", "9bad", "a b", 3, ""}}}}}),
            std::vector<std::string>{"ok"});
  for (const auto& setting : {json(), json::object(), json{{"desktop", "quillmarrow"}},
                              json{{"desktop", {{"schemes", "quillmarrow"}}}}}) {
    EXPECT_TRUE(deep_link_schemes(setting).empty()) << setting.dump();
  }
}

TEST(DeepLinkSettings, OnlyASingleLinkArgumentOfAConfiguredSchemeIsALink) {
  const std::vector<std::string> schemes = {"quillmarrow"};
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{"/app", "quillmarrow://davet/1"}, "quillmarrow://davet/1"},
      {{"/app", "QuillMarrow://Davet/1"}, "quillmarrow://Davet/1"},  // scheme lower-cased
      {{"/app"}, std::nullopt},
      {{}, std::nullopt},
      {{"/app", "quillmarrow://davet/1", "--x"}, std::nullopt},
      {{"/app", "--x", "quillmarrow://davet/1"}, std::nullopt},
      {{"/app", "https://example.com/davet"}, std::nullopt},
      {{"/app", "quillmarrow"}, std::nullopt},  // not a URL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_of_command_line(c.arguments, schemes), c.link)
        << (c.arguments.size() > 1 ? c.arguments[1] : "");
  }
  EXPECT_EQ(link_of_command_line({"/app", "quillmarrow://x"}, {}), std::nullopt);
}

}  // namespace
}  // namespace webshell
