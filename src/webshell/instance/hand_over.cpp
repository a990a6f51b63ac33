/*
 * Packs a hand-over into one string of NUL-ended fields and unpacks it again. Decoding splits the
 * bytes first and then lets the first field, the tag, decide how many fields precede the
 * arguments.
 */
#include "webshell/instance/hand_over.h"

namespace webshell {

namespace {

// Names the form, so that a peer speaking something else is refused rather than misread.
constexpr std::string_view kTag = "webshell-hand-over-2";
// The form before the activation fields: the working folder, then the arguments.
constexpr std::string_view kTagWithoutActivation = "webshell-hand-over-1";

bool append_field(std::string& out, std::string_view field) {
  // A NUL inside a text would read back as a field end and shift every later field.
  if (field.find('\0') != std::string_view::npos) return false;
  out.append(field);
  out.push_back('\0');
  return true;
}

}  // namespace

std::optional<std::string> encode_hand_over(const HandOver& hand_over) {
  std::string out;
  if (!append_field(out, kTag) || !append_field(out, hand_over.working_folder) ||
      !append_field(out, hand_over.activation_token) || !append_field(out, hand_over.startup_id)) {
    return std::nullopt;
  }
  for (const auto& argument : hand_over.arguments) {
    if (!append_field(out, argument)) return std::nullopt;
  }
  if (out.size() > kMaxHandOverBytes) return std::nullopt;
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
  // The closing NUL guarantees that each find below succeeds; otherwise end would be npos, end + 1
  // would wrap to 0 and the loop would never finish.
  if (bytes.size() > kMaxHandOverBytes || bytes.empty() || bytes.back() != '\0') {
    return std::nullopt;
  }
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    fields.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (fields.empty()) return std::nullopt;
  const bool with_activation = fields[0] == kTag;
  if (!with_activation && fields[0] != kTagWithoutActivation) return std::nullopt;
  // Tag, folder, token and id make 4, tag and folder 2: "webshell-hand-over-1", "/home", "a" has
  // one argument, "a". Exactly this many fields means no arguments.
  const std::size_t head = with_activation ? 4 : 2;
  if (fields.size() < head) return std::nullopt;
  HandOver hand_over;
  hand_over.working_folder = std::move(fields[1]);
  if (with_activation) {
    hand_over.activation_token = std::move(fields[2]);
    hand_over.startup_id = std::move(fields[3]);
  }
  hand_over.arguments.assign(std::make_move_iterator(fields.begin() + static_cast<long>(head)),
                             std::make_move_iterator(fields.end()));
  return hand_over;
}

}  // namespace webshell
