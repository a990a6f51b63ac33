/*
 * Turns JSON, from text or from an already parsed value, into a flat list of events and reads that
 * list back through a cursor. For text, nlohmann's SAX parser pulls bytes through
 * TrackingIterator, whose shared record tells Recorder where each token ended. A syntax error
 * becomes the last event instead of an exception, so a reader meets it only on getting that far.
 * EventCursor hands out the events, builds values from them and words errors, turning byte offsets
 * into line and column.
 */
#include "core/record/json_events.h"

#include <charconv>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

namespace core::json {
namespace {

// Walks the input for nlohmann's iterator adapter and leaves behind how far it got, so that
// every SAX callback knows the offset of the token just read. The adapter compares with the end
// before every read; that comparison also tells whether the input ran out.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Kept outside the iterator because the parser works on copies of it; every copy writes to this
  // one record, which must outlive the parse.
  struct Shared {
    // One past the last byte read, so it equals the count of consumed bytes once the input's start
    // is subtracted; null until the first read.
    const char* consumed_to = nullptr;
    bool reached_end = false;
  };

  TrackingIterator(const char* at, Shared* shared) : at_(at), shared_(shared) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    shared_->consumed_to = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    const bool same = a.at_ == b.at_;
    if (same) a.shared_->reached_end = true;
    return same;
  }
  friend bool operator!=(const TrackingIterator& a, const TrackingIterator& b) { return !(a == b); }

 private:
  const char* at_;
  Shared* shared_;
};

// Lets number_end() tell a number's own last byte from the byte the lexer read after it.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Collects the SAX callbacks as events; stops the parse at the first failure.
class Recorder {
 public:
  // Keeps a reference to the record that the iterators update, so each callback sees the current
  // position. A callback that returns false makes the parser stop.
  Recorder(std::string_view input, const TrackingIterator::Shared& shared)
      : input_(input), shared_(shared) {}

  // Moves the list out, so it is to be called once, after the parse.
  std::vector<Event> take() { return std::move(events_); }

  bool null() { return scalar(Event(EventKind::null_value, consumed())); }
  bool boolean(bool value) {
    Event event(EventKind::boolean, consumed());
    event.boolean = value;
    return scalar(std::move(event));
  }
  bool number_integer(std::int64_t value) {
    // Non-negative whole numbers arrive as number_unsigned; a 0 here was written "-0", which
    // is not a whole number in 0..max but the floating-point negative zero.
    if (value == 0) return number_float(-0.0, "-0");
    Event event(EventKind::signed_integer, number_end());
    event.signed_value = value;
    return scalar(std::move(event));
  }
  bool number_unsigned(std::uint64_t value) {
    Event event(EventKind::unsigned_integer, number_end());
    event.unsigned_value = value;
    return scalar(std::move(event));
  }
  bool number_float(double value, const std::string& /*raw*/) {
    Event event(EventKind::floating, number_end());
    event.floating = value;
    return scalar(std::move(event));
  }
  // The SAX interface passes the text as a mutable reference, which allows moving it instead of
  // copying.
  bool string(std::string& value) {
    Event event(EventKind::string, consumed());
    event.text = std::move(value);
    return scalar(std::move(event));
  }
  bool binary(nlohmann::json::binary_t& /*value*/) {
    return fail("binary values are not JSON", consumed());
  }
  // Goes straight to the list and not through scalar(): a key is found only inside an object and
  // can't complete the document.
  bool key(std::string& name) {
    Event event(EventKind::key, consumed());
    event.text = std::move(name);
    events_.push_back(std::move(event));
    return true;
  }
  bool start_object(std::size_t /*elements*/) { return open(EventKind::begin_object, '{'); }
  bool start_array(std::size_t /*elements*/) { return open(EventKind::begin_array, '['); }
  bool end_object() { return close(EventKind::end_object); }
  bool end_array() { return close(EventKind::end_array); }

  // The order of the tests matters. In `1 "a` the input also runs out inside a string, but the
  // root value is already complete, so the error is about trailing characters.
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    if (root_done_) {
      // A complete value followed by more than white space.
      std::size_t at = root_end_;
      while (at < input_.size() && is_json_space(input_[at])) ++at;
      // Points just past the first offending byte: for "1 x" the root ends at 1, the space is
      // skipped, `at` is 2 and the offset is 3.
      return fail("trailing characters", at + 1);
    }
    if (shared_.reached_end) {
      const char* what = "EOF while parsing a value";
      // An unfinished string wins over the bracket around it: `["ab` is reported as a string,
      // `[1,` as a list.
      if (std::string_view(error.what()).find("missing closing quote") != std::string_view::npos) {
        what = "EOF while parsing a string";
      } else if (!open_.empty()) {
        what = open_.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
      }
      return fail(what, input_.size());
    }
    // A number too large for a double (1e400): nlohmann reports it as out_of_range.406,
    // with its id in the text; worded like the other number errors, at the number's end.
    if (error.id == 406) return fail("number out of range", number_end());
    // nlohmann's own description, without its id and its position (ours follows instead).
    std::string text = error.what();
    // The text starts with a bracketed id that spells parse_error with an underscore, so this
    // search skips the id and finds the "parse error at line ..." part; everything through the
    // next ": " is then cut.
    const std::size_t head = text.find("parse error");
    const std::size_t colon = head == std::string::npos ? head : text.find(": ", head);
    if (colon != std::string::npos) text.erase(0, colon + 2);
    return fail(std::move(text), consumed());
  }

 private:
  std::size_t consumed() const {
    return shared_.consumed_to ? static_cast<std::size_t>(shared_.consumed_to - input_.data()) : 0;
  }
  // The lexer reads one byte past a number to find its end (unless the input ends there).
  std::size_t number_end() const {
    const std::size_t at = consumed();
    // In "12," three bytes are consumed and the last is a comma, so the number ends at 2. In "12"
    // at the input's end the last byte is a digit, and the offset stays 2.
    return at > 0 && !is_number_byte(input_[at - 1]) ? at - 1 : at;
  }
  bool scalar(Event event) {
    // With no bracket open, this value is the whole document; whatever follows it must be white
    // space.
    if (open_.empty()) {
      root_done_ = true;
      root_end_ = event.offset;
    }
    events_.push_back(std::move(event));
    return true;
  }
  bool open(EventKind kind, char bracket) {
    // Tested before the push, so max_depth nested containers are accepted and one more fails, the
    // same limit as in walk().
    if (open_.size() >= max_depth) return fail("recursion limit exceeded", consumed());
    open_.push_back(bracket);
    events_.push_back(Event(kind, consumed()));
    return true;
  }
  bool close(EventKind kind) {
    if (!open_.empty()) open_.pop_back();
    events_.push_back(Event(kind, consumed()));
    if (open_.empty()) {
      root_done_ = true;
      root_end_ = consumed();
    }
    return true;
  }
  bool fail(std::string message, std::size_t offset) {
    // The false return ends the parse, which keeps a failure the last event in the list.
    events_.emplace_back(EventKind::failure, offset, std::move(message));
    return false;
  }

  std::string_view input_;
  const TrackingIterator::Shared& shared_;
  std::vector<Event> events_;
  std::string open_;  // the brackets of the arrays and objects still open, innermost last
  bool root_done_ = false;
  std::size_t root_end_ = 0;
};

// Appends the events of an already parsed value; false once the nesting limit was passed.
bool walk(const nlohmann::json& value, std::size_t depth, std::vector<Event>& out) {
  using value_t = nlohmann::json::value_t;
  Event event;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      event.kind = EventKind::null_value;
      break;
    case value_t::boolean:
      event.kind = EventKind::boolean;
      event.boolean = value.get<bool>();
      break;
    case value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // A value built in code from a signed 5 is stored as number_integer, while the text "5"
      // parses as unsigned. Folding both into unsigned_integer gives readers one kind for
      // non-negative whole numbers.
      if (number >= 0) {
        event.kind = EventKind::unsigned_integer;
        event.unsigned_value = static_cast<std::uint64_t>(number);
      } else {
        event.kind = EventKind::signed_integer;
        event.signed_value = number;
      }
      break;
    }
    case value_t::number_unsigned:
      event.kind = EventKind::unsigned_integer;
      event.unsigned_value = value.get<std::uint64_t>();
      break;
    case value_t::number_float:
      event.kind = EventKind::floating;
      event.floating = value.get<double>();
      break;
    case value_t::string:
      event.kind = EventKind::string;
      event.text = value.get_ref<const std::string&>();
      break;
    case value_t::binary:
      event.kind = EventKind::failure;
      event.text = "binary values are not JSON";
      out.push_back(std::move(event));
      return false;
    case value_t::array:
    case value_t::object: {
      // `depth` counts the containers around this value, 0 at the root.
      if (depth >= max_depth) {
        event.kind = EventKind::failure;
        event.text = "recursion limit exceeded";
        out.push_back(std::move(event));
        return false;
      }
      const bool is_object = value.is_object();
      out.push_back(Event(is_object ? EventKind::begin_object : EventKind::begin_array));
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (is_object) {
          Event key(EventKind::key);
          key.text = it.key();
          out.push_back(std::move(key));
        }
        // A failure deeper down has already been appended; returning at once leaves out the
        // closing events, so nothing follows it.
        if (!walk(*it, depth + 1, out)) return false;
      }
      out.push_back(Event(is_object ? EventKind::end_object : EventKind::end_array));
      return true;
    }
  }
  out.push_back(std::move(event));
  return true;
}

// A text the way an error quotes it: in double quotes, with \" \\ \n \r \t \0 and other
// control characters as \u{hex}.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // count as a control character. Bytes from 0x80 up are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// What peek() returns past the last event. It is static because peek() returns a reference, and a
// failure so that readers stop there as they do at a syntax error.
const Event& end_sentinel() {
  static const Event event(EventKind::failure, no_offset, "EOF while parsing a value");
  return event;
}

}  // namespace

std::vector<Event> tokenize(std::string_view bytes) {
  // nlohmann's lexer skips a leading byte-order mark; a JSON document may not begin with one.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    std::vector<Event> events;
    events.emplace_back(EventKind::failure, 1, "expected value");
    return events;
  }
  TrackingIterator::Shared shared;
  Recorder recorder(bytes, shared);
  try {
    const TrackingIterator first(bytes.data(), &shared);
    const TrackingIterator last(bytes.data() + bytes.size(), &shared);
    // The result can be ignored: a failed parse has left its failure event in the recorder.
    nlohmann::json::sax_parse(first, last, &recorder);
  } catch (const std::exception& error) {
    // The SAX parse reports syntax errors through the recorder; only a failure of the library
    // itself (out of memory) lands here.
    std::vector<Event> events;
    events.emplace_back(EventKind::failure, no_offset, error.what());
    return events;
  }
  return recorder.take();
}

std::vector<Event> tokenize(const nlohmann::json& value) {
  std::vector<Event> events;
  // The returned false needs no handling, since the list then already ends with the failure event.
  walk(value, 0, events);
  return events;
}

EventCursor::EventCursor(const std::vector<Event>& events, std::string_view input)
    : events_(events), input_(input) {}

const Event& EventCursor::peek() const {
  return at_ < events_.size() ? events_[at_] : end_sentinel();
}

const Event& EventCursor::next() {
  const Event& event = peek();
  // A failure is the end of the stream: it stays the next event for every later read.
  if (at_ < events_.size() && event.kind != EventKind::failure) ++at_;
  return event;
}

std::string EventCursor::position(std::size_t offset) const {
  // Without a usable offset the message simply carries no position.
  if (offset == no_offset || offset > input_.size()) return {};
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

base::Error EventCursor::at(std::string message, std::size_t offset) const {
  return base::err(std::move(message) + position(offset));
}

base::Error EventCursor::failure(const Event& event) const { return at(event.text, event.offset); }

base::Error EventCursor::invalid_type(const Event& event, std::string_view expected) const {
  std::size_t offset = event.offset;
  const bool container =
      event.kind == EventKind::begin_array || event.kind == EventKind::begin_object;
  // An opening event's offset lies after its bracket; this steps back before it. In `{"a":[` the
  // array event has offset 6, and the error names column 5.
  if (container && offset != no_offset && offset > 0) --offset;
  return at("invalid type: " + describe(event) + ", expected " + std::string(expected), offset);
}

base::Error EventCursor::invalid_value(const Event& event, std::string_view expected) const {
  return at("invalid value: " + describe(event) + ", expected " + std::string(expected),
            event.offset);
}

base::Error EventCursor::invalid_length(std::size_t length, std::string_view expected,
                                        const Event& closing) const {
  return at("invalid length " + std::to_string(length) + ", expected " + std::string(expected),
            closing.offset);
}

// The position is that of the object's closing event, the first point where the field is known to
// be absent.
base::Error EventCursor::missing_field(std::string_view key, const Event& closing) const {
  return at("missing field `" + std::string(key) + "`", closing.offset);
}

base::Error EventCursor::duplicate_field(std::string_view key, const Event& key_event) const {
  return at("duplicate field `" + std::string(key) + "`", key_event.offset);
}

// Consumes exactly one value. The cursor must stand at its start: `depth` is unsigned, and a
// closing event met first would wrap it. A scalar ends the loop after one pass; for `[1,{"a":2}]`
// the depth runs 1, 1, 2, 2, 2, 1, 0.
base::Result<void> EventCursor::skip_value() {
  std::size_t depth = 0;
  do {
    const Event& event = next();
    switch (event.kind) {
      case EventKind::failure:
        return failure(event);
      case EventKind::begin_object:
      case EventKind::begin_array:
        ++depth;
        break;
      case EventKind::end_object:
      case EventKind::end_array:
        --depth;
        break;
      default:
        break;
    }
  } while (depth > 0);
  return {};
}

// Rebuilds one value by recursion, whose depth is bounded because both tokenize() functions stop
// at max_depth.
base::Result<nlohmann::json> EventCursor::read_any() {
  const Event& event = next();
  switch (event.kind) {
    case EventKind::null_value:
      return nlohmann::json(nullptr);
    case EventKind::boolean:
      return nlohmann::json(event.boolean);
    case EventKind::signed_integer:
      return nlohmann::json(event.signed_value);
    case EventKind::unsigned_integer:
      return nlohmann::json(event.unsigned_value);
    case EventKind::floating:
      return nlohmann::json(event.floating);
    case EventKind::string:
      return nlohmann::json(event.text);
    case EventKind::begin_array: {
      auto array = nlohmann::json::array();
      // A failure is not end_array, so read_any() meets it and returns its error; a cut-off list
      // can't keep the loop going.
      while (peek().kind != EventKind::end_array) {
        auto element = read_any();
        if (!element) return std::move(element).take_error();
        array.push_back(std::move(*element));
      }
      // Consumes the end_array that peek() only looked at.
      next();
      return array;
    }
    case EventKind::begin_object: {
      auto object = nlohmann::json::object();
      for (;;) {
        const Event& key = next();
        if (key.kind == EventKind::end_object) return object;
        if (key.kind != EventKind::key) return failure(key);
        auto member = read_any();
        if (!member) return std::move(member).take_error();
        object[key.text] = std::move(*member);  // a repeated key keeps its last value
      }
    }
    case EventKind::failure:
      return failure(event);
    // A key or a closing event where a value should start.
    default:
      return base::err("unexpected JSON event");
  }
}

std::string describe(const Event& event) {
  switch (event.kind) {
    case EventKind::null_value:
      return "null";
    case EventKind::boolean:
      return std::string("boolean `") + (event.boolean ? "true" : "false") + "`";
    case EventKind::signed_integer:
      return "integer `" + std::to_string(event.signed_value) + "`";
    case EventKind::unsigned_integer:
      return "integer `" + std::to_string(event.unsigned_value) + "`";
    case EventKind::floating:
      return "floating point `" + shortest_double(event.floating) + "`";
    case EventKind::string:
      return "string " + debug_quoted(event.text);
    case EventKind::begin_array:
      return "sequence";
    case EventKind::begin_object:
      return "map";
    default:
      return "end of value";
  }
}

// Takes the shortest digits that read back as the same double, then lays them out again: plain
// notation for moderate sizes, always with a decimal point, and an exponent otherwise. Negative
// zero gives "-0.0".
std::string shortest_double(double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf or nan
  std::string out;
  std::string digits;
  for (const char c : text.substr(0, e)) {
    // The sign goes directly to the output, so `digits` holds digits alone and its length can be
    // used for the arithmetic below.
    if (c == '-')
      out += '-';
    else if (c != '.')
      digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, and to_chars writes "e+02".
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The value is digits × 10^k; kk is the count of digits before the decimal point.
  const int length = static_cast<int>(digits.size());
  // For 150 the text is "1.5e+02": digits "15", exponent 2, so k is 1 and kk is 3.
  const int k = exponent - (length - 1);
  const int kk = exponent + 1;
  if (k >= 0 && kk <= 16) {
    // Whole numbers: 150 becomes "15", one zero and ".0". The limit lets 1e15 be written out,
    // while 1e16 has kk 17 and becomes "1e16".
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls among the digits: 12.5 has digits "125" and kk 2.
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.0015 has kk -2, so two zeros go before "15". The last one written this
    // way is of the size of 0.00001; 0.000001 becomes "1e-6".
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    // Several digits need a point after the first, as in "2.5e-7".
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

}  // namespace core::json
