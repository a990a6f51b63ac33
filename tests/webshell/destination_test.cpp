// Where an address leads: the app's own origin must be matched exactly, since everything the
// window trusts (its pages, the bridge, the message handler) hangs on it.
#include "webshell/destination.h"

#include <gtest/gtest.h>

#include "webshell/native_window.h"

namespace webshell {
namespace {

TEST(Destination, ClassifiesByExactOrigin) {
  AppConfig config;
  config.scheme = "app";
  const std::pair<const char*, Destination> cases[] = {
      {"app://localhost/", Destination::own},
      {"app://localhost/index.html?x#y", Destination::own},
      {"app://localhost", Destination::own},
      {"APP://localhost/", Destination::own},  // schemes have no letter case
      {"app://localhost.evil/", Destination::refused},
      {"app://localhost@x/", Destination::refused},
      {"app://x@localhost/", Destination::refused},
      {"app://LOCALHOST:1/", Destination::refused},
      {"app://localhost:1/", Destination::refused},
      {"app://LOCALHOST/", Destination::refused},  // another origin: the host keeps its case
      {"app://local%68ost/", Destination::refused},
      {"app://evil/localhost/", Destination::refused},
      {"app:localhost/", Destination::refused},
      {"app:///localhost/", Destination::refused},
      {"https://example.com/", Destination::desktop},
      {"HTTP://example.com/", Destination::desktop},
      {"mailto:a@b.c", Destination::desktop},
      {"tel:+90", Destination::desktop},
      {"about:blank", Destination::frame_only},
      {"about:srcdoc", Destination::frame_only},
      {"about:blank#x", Destination::frame_only},
      {"data:text/html,x", Destination::frame_only},
      {"blob:app://localhost/1234", Destination::frame_only},
      {"about:config", Destination::refused},
      {"file:///etc/passwd", Destination::refused},
      {"javascript:alert(1)", Destination::refused},
      {"quillmarrow://davet/abc", Destination::refused},
      {"", Destination::refused},
      {"//localhost/", Destination::refused},
      {"1app://localhost/", Destination::refused},
  };
  for (const auto& [uri, expected] : cases) {
    EXPECT_EQ(classify_destination(config, uri), expected) << uri;
    // The message channel and the event delivery trust exactly the same pages.
    EXPECT_EQ(is_app_origin(config, uri), expected == Destination::own) << uri;
  }
}

TEST(Destination, TheAppsSchemeIsConfigured) {
  AppConfig config;
  config.scheme = "oyun";
  EXPECT_EQ(classify_destination(config, "oyun://localhost/a"), Destination::own);
  EXPECT_EQ(classify_destination(config, "app://localhost/a"), Destination::refused);
}

}  // namespace
}  // namespace webshell
