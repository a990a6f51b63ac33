// The token stream that every JSON record is read from. JSON text is tokenised by nlohmann's
// SAX parser (never by a parser of our own) into a flat list of events that remember where each
// token ended, so the record reader can report " at line L column C"; an already parsed value is
// turned into the same events without positions. A syntax error, a nesting limit or text after
// the value becomes a final `failure` event, so a reader that meets a wrong field first reports
// that field, the way a streaming reader would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace core::json {

// Deepest nesting of arrays and objects accepted; one level deeper is refused.
inline constexpr std::size_t max_depth = 128;

// Marks a position that is not known (events of an already parsed value).
inline constexpr std::size_t no_offset = static_cast<std::size_t>(-1);

enum class EventKind {
  null_value,
  boolean,
  signed_integer,    // a negative whole number (`signed_value`)
  unsigned_integer,  // a non-negative whole number (`unsigned_value`)
  floating,          // a fraction, an exponent form or a whole number beyond 64 bits
  string,            // `text`, escapes resolved
  key,               // an object member's name, `text`
  begin_object,
  end_object,
  begin_array,
  end_array,
  failure,  // `text` is the finished message, with its position; always the last event
};

struct Event {
  Event() = default;
  explicit Event(EventKind kind_, std::size_t offset_ = no_offset, std::string text_ = {})
      : kind(kind_), offset(offset_), text(std::move(text_)) {}

  EventKind kind = EventKind::null_value;
  // Bytes of the input consumed up to and including the token's last byte, or no_offset.
  std::size_t offset = no_offset;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double floating = 0;
  std::string text;
};

// Tokenises `bytes`, which must hold exactly one JSON value with only white space around it.
std::vector<Event> tokenize(std::string_view bytes);
// The events of an already parsed value: object members in the value's own order.
std::vector<Event> tokenize(const nlohmann::json& value);

// Reads events in order and words the reader's errors.
class EventCursor {
 public:
  // `input` is the text the events came from (empty for an already parsed value); it turns
  // offsets into lines and columns.
  EventCursor(const std::vector<Event>& events, std::string_view input);

  const Event& peek() const;
  const Event& next();
  // True once every event of a complete value has been read.
  bool at_end() const { return at_ >= events_.size(); }

  // " at line L column C" for a position after `offset` bytes, or "" when it is not known.
  std::string position(std::size_t offset) const;

  // The error of a `failure` event, taken as it stands.
  base::Error failure(const Event& event) const;
  // "invalid type: {what the event holds}, expected {expected}". For the start of an array or
  // object the position is the one just before it.
  base::Error invalid_type(const Event& event, std::string_view expected) const;
  // "invalid value: {what the event holds}, expected {expected}" (an integer out of range).
  base::Error invalid_value(const Event& event, std::string_view expected) const;
  // "invalid length {length}, expected {expected}", at the position after `closing`.
  base::Error invalid_length(std::size_t length, std::string_view expected,
                             const Event& closing) const;
  base::Error missing_field(std::string_view key, const Event& closing) const;
  base::Error duplicate_field(std::string_view key, const Event& key_event) const;

  // Reads past one complete value (nested ones included). Fails only on a failure event.
  base::Result<void> skip_value();
  // Reads one complete value as a parsed JSON value (a repeated key keeps its last value).
  base::Result<nlohmann::json> read_any();

 private:
  base::Error at(std::string message, std::size_t offset) const;

  const std::vector<Event>& events_;
  std::string_view input_;
  std::size_t at_ = 0;
};

// How an error names a value it did not expect: "integer `-1`", "string \"12\"", "null",
// "floating point `1.5`", "boolean `true`", "sequence", "map".
std::string describe(const Event& event);

// A finite double in the shortest form that reads back to the same value: 1.0, 1.5, 1e300,
// 1.8446744073709552e19, 0.001.
std::string shortest_double(double value);

}  // namespace core::json
