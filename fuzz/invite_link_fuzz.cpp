// Invite links from arbitrary text, through both ways a link arrives: straight to the gate (the
// command line) and as URL texts of the "deep-link://new-url" event (one per input line).
//  - URL parsing: the scheme is lower case, and the standard text form is a fixed point.
//  - The gate: a link that is kept, or announced, begins with the program's scheme and is 14 to
//    200 bytes long; it is announced once, with its own text, and is the one "davet_al" takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/invite_link.h"
#include "check.h"
#include "support/detached_app.h"
#include "webshell/plugins/url_text.h"

namespace {

constexpr std::string_view scheme = "quillmarrow://";

void check_invite(const std::string& link) {
  FUZZ_CHECK(link.size() >= 14 && link.size() <= 200);
  FUZZ_CHECK(link.starts_with(scheme));
}

// Every announcement since the last call is a kept invite, and the last one is pending.
void check_announced(std::size_t expected_count) {
  auto& events = fuzz::emitted();
  FUZZ_CHECK(events.size() == expected_count);
  for (const auto& event : events) {
    FUZZ_CHECK(event.event == "qm-davet");
    FUZZ_CHECK(event.payload.is_string());
    check_invite(event.payload.get<std::string>());
  }
  const auto pending = app::davet_al();
  if (events.empty()) {
    FUZZ_CHECK(!pending);
  } else {
    FUZZ_CHECK(pending && *pending == events.back().payload.get<std::string>());
  }
  FUZZ_CHECK(!app::davet_al());
  events.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const webshell::AppHandle detached;
  fuzz::emitted().clear();
  (void)app::davet_al();

  // Straight to the gate, as a command-line argument arrives.
  app::handle_invite_link(detached, std::string(input));
  const bool kept = input.size() >= 14 && input.size() <= 200 && input.starts_with(scheme);
  check_announced(kept ? 1 : 0);

  // As URL texts of the event, one per line.
  std::vector<std::string> lines;
  for (std::string_view rest = input;;) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::size_t expected = 0;
  bool all_urls = true;
  for (const auto& line : lines) {
    const auto url = webshell::parse_url(line);
    if (!url) {
      all_urls = false;
      continue;
    }
    FUZZ_CHECK(url->text.find('\0') == std::string::npos);
    for (const char c : url->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    const auto again = webshell::parse_url(url->text);
    FUZZ_CHECK(again && again->text == url->text && again->scheme == url->scheme);
    if (url->text.size() >= 14 && url->text.size() <= 200 && url->text.starts_with(scheme)) {
      ++expected;
    }
  }
  app::handle_open_url_event(detached, nlohmann::json(lines));
  check_announced(all_urls ? expected : 0);
  return 0;
}
