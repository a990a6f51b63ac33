// Frames from the Discord client, as arbitrary bytes back to back. A header is refused when it
// announces more than a reply may hold, so no read allocates past that cap; an accepted payload
// is JSON, and its value sent again as a frame decodes to the same opcode, length and value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/desktop/discord_ipc.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (stream.size() >= app::presence_header_bytes) {
    const auto header = app::decode_presence_header(stream);
    if (!header) {
      FUZZ_CHECK(header.error() == "discord yaniti cok buyuk");
      return 0;
    }
    FUZZ_CHECK(header->length <= (1u << 20));
    stream.remove_prefix(app::presence_header_bytes);
    if (stream.size() < header->length) return 0;  // the peer has not sent it all
    const std::string_view payload = stream.substr(0, header->length);
    stream.remove_prefix(header->length);
    if (!app::check_presence_payload(payload)) continue;

    const auto value = nlohmann::json::parse(payload);
    const auto opcode = static_cast<app::PresenceOpcode>(header->opcode);
    const std::string frame = app::encode_presence_frame(opcode, value);
    const auto again = app::decode_presence_header(frame);
    FUZZ_CHECK(again && again->opcode == header->opcode);
    FUZZ_CHECK(again->length == frame.size() - app::presence_header_bytes);
    const std::string_view body = std::string_view(frame).substr(app::presence_header_bytes);
    FUZZ_CHECK(app::check_presence_payload(body));
    FUZZ_CHECK(nlohmann::json::parse(body) == value);
  }
  FUZZ_CHECK(!app::decode_presence_header(stream));
  return 0;
}
