// Link texts keep what was clicked: escapes, a stray '%', the case of everything but the
// scheme; only bytes that cannot stand in a URL are escaped.
#include "webshell/plugins/url_text.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(UrlText, KeepsTheClickedTextAndLowerCasesOnlyTheScheme) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: not a URL
  };
  const Case cases[] = {
      {"quillmarrow://davet?kod=a%26b&x=1", "quillmarrow://davet?kod=a%26b&x=1"},
      {"quillmarrow://davet/a%2Fb", "quillmarrow://davet/a%2Fb"},
      {"quillmarrow://d?k=%2B%3D%2b", "quillmarrow://d?k=%2B%3D%2b"},  // hex case kept too
      {"quillmarrow://d#frag%41", "quillmarrow://d#frag%41"},          // not decoded to 'A'
      {"quillmarrow://d/../x/./y", "quillmarrow://d/../x/./y"},        // no dot removal
      {"QuillMarrow://Davet/X?K=V", "quillmarrow://Davet/X?K=V"},
      {"quillmarrow://d?oran=50%", "quillmarrow://d?oran=50%"},  // stray '%'
      {"quillmarrow://d?k=%zz%4", "quillmarrow://d?k=%zz%4"},
      {"quillmarrow://davet?ad=Ay\xC5\x9F"
       "e Kaya",
       "quillmarrow://davet?ad=Ay%C5%9Fe%20Kaya"},
      {"quillmarrow://d?b=\xFF\x01\"<>", "quillmarrow://d?b=%FF%01%22%3C%3E"},  // not UTF-8
      {"quillmarrow:davet", "quillmarrow:davet"},
      {"quillmarrow://", "quillmarrow://"},
      {"quillmarrow://h:abc/", std::nullopt},  // a port that is no number
      {"quillmarrow://[zz/x", std::nullopt},   // a host that is no IPv6 address
      {" quillmarrow://x", std::nullopt},      // no scheme at the start
      {"1quillmarrow://x", std::nullopt},
      {"davet/1", std::nullopt},
      {"", std::nullopt},
      {std::string("quillmarrow://a\0b", 17), std::nullopt},  // no URL holds a NUL
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.in);
    ASSERT_EQ(url.has_value(), c.out.has_value()) << c.in;
    if (!url) continue;
    EXPECT_EQ(url->text, *c.out) << c.in;
    EXPECT_EQ(url->scheme, "quillmarrow") << c.in;
  }
}

}  // namespace
}  // namespace webshell
