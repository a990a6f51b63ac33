// The one JSON reader and writer of the program's records (the manifest, the file list, the
// settings file, the presence request). A record declares its fields once, in order, with
// RecordLayout; the reader and the writer follow that declaration.
//
// Reading: a record arrives as an object or as an array of its field values in declaration
// order. In the object form a member the record does not declare is skipped (its value must
// still be well-formed), a declared member given twice is refused, and the first required member
// missing (in declaration order) is refused; for an optional member null and absence mean the
// same. Field types decide what a value may be: std::string (a JSON string), bool, the integer
// types (a whole number written without fraction or exponent and within the type's range),
// nlohmann::json (any value), std::optional<T> (null or a T), std::vector<T> (an array),
// std::array<T, N> (an array of exactly N), std::tuple (an array of exactly its size) and
// nested records. Errors use the wording "invalid type: ..., expected ...", "invalid value:
// ...", "invalid length N, expected ...", "missing field `k`", "duplicate field `k`", with
// " at line L column C" when read from text.
//
// Writing: compact JSON, members in declaration order, an absent optional value as null.
//
// Declaring a record:
//   template <> struct core::json::RecordLayout<Liste> {
//     static constexpr std::string_view name = "Liste";
//     static constexpr auto fields = std::tuple{required("dosyalar", &Liste::dosyalar)};
//   };
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/record/json_events.h"

namespace core::json {

enum class Presence {
  required,   // the object form must hold it; null only where the type takes null
  optional,   // std::optional member: absent and null both give none
  defaulted,  // absent leaves the member's default; null only where the type takes null
};

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Presence presence;
};

template <class Record, class Member>
constexpr Field<Record, Member> required(std::string_view key, Member Record::*member) {
  return {key, member, Presence::required};
}
template <class Record, class Member>
constexpr Field<Record, std::optional<Member>> optional(std::string_view key,
                                                        std::optional<Member> Record::*member) {
  return {key, member, Presence::optional};
}
template <class Record, class Member>
constexpr Field<Record, Member> defaulted(std::string_view key, Member Record::*member) {
  return {key, member, Presence::defaulted};
}

// Specialised once per record with:
//   static constexpr std::string_view name;   // as errors name it: "struct {name}"
//   static constexpr auto fields = std::tuple{required(...), optional(...), ...};
//   static constexpr std::size_t array_min;   // optional: the fewest elements of the array
//                                             // form; by default up to the last required field
//   static constexpr bool positional = true;  // optional: only the array form, with exactly
//                                             // every field ("tuple struct {name}")
template <class T>
struct RecordLayout;

template <class T>
concept Record = requires {
  RecordLayout<T>::name;
  RecordLayout<T>::fields;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

template <Integer T>
std::string integer_name() {
  return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template <Record T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordLayout<T>::fields)>>;
}

template <Record T>
constexpr std::size_t array_min() {
  if constexpr (requires { RecordLayout<T>::array_min; }) {
    return RecordLayout<T>::array_min;
  } else {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::size_t min = 0;
      ((std::get<I>(RecordLayout<T>::fields).presence == Presence::required ? min = I + 1 : 0),
       ...);
      return min;
    }
    (std::make_index_sequence<field_count<T>()>());
  }
}

template <Record T>
constexpr bool positional() {
  if constexpr (requires { RecordLayout<T>::positional; }) {
    return RecordLayout<T>::positional;
  } else {
    return false;
  }
}

template <Record T>
std::string record_expected() {
  return (positional<T>() ? "tuple struct " : "struct ") + std::string(RecordLayout<T>::name);
}

template <Record T>
std::string array_form_expected() {
  constexpr std::size_t n = field_count<T>();
  return record_expected<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class T>
base::Result<void> read_value(EventCursor& cursor, T& out);

// After `read` elements of an array that may hold no more, reads past the rest and reports the
// array's whole length; or reads the closing bracket when nothing is left.
inline base::Result<void> expect_array_end(EventCursor& cursor, std::size_t read) {
  std::size_t length = read;
  while (cursor.peek().kind != EventKind::end_array) {
    if (auto skipped = cursor.skip_value(); !skipped) return skipped;
    ++length;
  }
  const Event& closing = cursor.next();
  if (length != read) return cursor.invalid_length(length, "fewer elements in array", closing);
  return {};
}

// Reads the next array element into `out`, or reports the array too short: `read` elements
// were there and `expected` names what was wanted.
template <class T>
base::Result<void> read_element(EventCursor& cursor, T& out, std::size_t read,
                                const std::string& expected) {
  if (cursor.peek().kind == EventKind::end_array) {
    return cursor.invalid_length(read, expected, cursor.next());
  }
  return read_value(cursor, out);
}

template <Integer T>
base::Result<void> read_integer(EventCursor& cursor, T& out) {
  const Event& event = cursor.next();
  switch (event.kind) {
    case EventKind::unsigned_integer:
      if (event.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return cursor.invalid_value(event, integer_name<T>());
      }
      out = static_cast<T>(event.unsigned_value);
      return {};
    case EventKind::signed_integer:
      if constexpr (std::is_unsigned_v<T>) {
        return cursor.invalid_value(event, integer_name<T>());
      } else {
        if (event.signed_value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            event.signed_value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return cursor.invalid_value(event, integer_name<T>());
        }
        out = static_cast<T>(event.signed_value);
        return {};
      }
    case EventKind::failure:
      return cursor.failure(event);
    default:
      return cursor.invalid_type(event, integer_name<T>());
  }
}

template <class Element>
base::Result<void> read_vector(EventCursor& cursor, std::vector<Element>& out) {
  const Event& opening = cursor.next();
  if (opening.kind == EventKind::failure) return cursor.failure(opening);
  if (opening.kind != EventKind::begin_array) return cursor.invalid_type(opening, "a sequence");
  out.clear();
  while (cursor.peek().kind != EventKind::end_array) {
    Element element{};
    if (auto read = read_value(cursor, element); !read) return read;
    out.push_back(std::move(element));
  }
  cursor.next();
  return {};
}

template <class Element, std::size_t N>
base::Result<void> read_fixed_array(EventCursor& cursor, std::array<Element, N>& out) {
  const std::string expected = "an array of length " + std::to_string(N);
  const Event& opening = cursor.next();
  if (opening.kind == EventKind::failure) return cursor.failure(opening);
  if (opening.kind != EventKind::begin_array) return cursor.invalid_type(opening, expected);
  for (std::size_t i = 0; i < N; ++i) {
    if (auto read = read_element(cursor, out[i], i, expected); !read) return read;
  }
  return expect_array_end(cursor, N);
}

template <class... Elements>
base::Result<void> read_tuple(EventCursor& cursor, std::tuple<Elements...>& out) {
  constexpr std::size_t n = sizeof...(Elements);
  const std::string expected = "a tuple of size " + std::to_string(n);
  const Event& opening = cursor.next();
  if (opening.kind == EventKind::failure) return cursor.failure(opening);
  if (opening.kind != EventKind::begin_array) return cursor.invalid_type(opening, expected);
  base::Result<void> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((result = read_element(cursor, std::get<I>(out), I, expected), result.ok()) && ...);
  }
  (std::index_sequence_for<Elements...>());
  if (!result) return result;
  return expect_array_end(cursor, n);
}

// Reads the value of field number `index` of the record into `out`.
template <Record T>
base::Result<void> read_field(EventCursor& cursor, T& out, std::size_t index) {
  base::Result<void> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // (void): with a single field the fold is one expression whose value clang calls unused.
    (void)((index == I
                ? (result = read_value(cursor, out.*(std::get<I>(RecordLayout<T>::fields).member)),
                   true)
                : false) ||
           ...);
  }
  (std::make_index_sequence<field_count<T>()>());
  return result;
}

// The declared field named exactly `key`, or field_count<T>() when there is none.
template <Record T>
std::size_t field_index(std::string_view key) {
  std::size_t found = field_count<T>();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((std::get<I>(RecordLayout<T>::fields).key == key ? (found = I, true) : false) || ...);
  }
  (std::make_index_sequence<field_count<T>()>());
  return found;
}

template <Record T>
base::Result<void> read_object_form(EventCursor& cursor, T& out) {
  constexpr std::size_t n = field_count<T>();
  std::array<bool, n> seen{};
  for (;;) {
    const Event& event = cursor.next();
    if (event.kind == EventKind::failure) return cursor.failure(event);
    if (event.kind == EventKind::end_object) {
      // The first required field missing, in declaration order.
      base::Result<void> result;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(RecordLayout<T>::fields).presence == Presence::required && !seen[I]
                    ? (result =
                           cursor.missing_field(std::get<I>(RecordLayout<T>::fields).key, event),
                       true)
                    : false) ||
               ...);
      }
      (std::make_index_sequence<n>());
      return result;
    }
    const std::size_t index = field_index<T>(event.text);
    if (index == n) {
      if (auto skipped = cursor.skip_value(); !skipped) return skipped;
      continue;
    }
    if (seen[index]) return cursor.duplicate_field(event.text, event);
    seen[index] = true;
    if (auto read = read_field(cursor, out, index); !read) return read;
  }
}

template <Record T>
base::Result<void> read_array_form(EventCursor& cursor, T& out) {
  constexpr std::size_t n = field_count<T>();
  std::size_t index = 0;
  for (; index < n && cursor.peek().kind != EventKind::end_array; ++index) {
    if (auto read = read_field(cursor, out, index); !read) return read;
  }
  if (index < (positional<T>() ? n : array_min<T>())) {
    return cursor.invalid_length(index, array_form_expected<T>(), cursor.next());
  }
  return expect_array_end(cursor, index);
}

template <Record T>
base::Result<void> read_record(EventCursor& cursor, T& out) {
  const Event& opening = cursor.next();
  switch (opening.kind) {
    case EventKind::begin_object:
      if (positional<T>()) return cursor.invalid_type(opening, record_expected<T>());
      return read_object_form(cursor, out);
    case EventKind::begin_array:
      return read_array_form(cursor, out);
    case EventKind::failure:
      return cursor.failure(opening);
    default:
      return cursor.invalid_type(opening, record_expected<T>());
  }
}

template <class T>
base::Result<void> read_value(EventCursor& cursor, T& out) {
  if constexpr (Record<T>) {
    return read_record(cursor, out);
  } else if constexpr (is_optional<T>::value) {
    if (cursor.peek().kind == EventKind::null_value) {
      cursor.next();
      out.reset();
      return {};
    }
    out.emplace();
    return read_value(cursor, *out);
  } else if constexpr (std::same_as<T, std::string>) {
    const Event& event = cursor.next();
    if (event.kind == EventKind::string) {
      out = event.text;
      return {};
    }
    if (event.kind == EventKind::failure) return cursor.failure(event);
    return cursor.invalid_type(event, "a string");
  } else if constexpr (std::same_as<T, bool>) {
    const Event& event = cursor.next();
    if (event.kind == EventKind::boolean) {
      out = event.boolean;
      return {};
    }
    if (event.kind == EventKind::failure) return cursor.failure(event);
    return cursor.invalid_type(event, "a boolean");
  } else if constexpr (Integer<T>) {
    return read_integer(cursor, out);
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    auto value = cursor.read_any();
    if (!value) return std::move(value).take_error();
    out = std::move(*value);
    return {};
  } else if constexpr (is_vector<T>::value) {
    return read_vector(cursor, out);
  } else if constexpr (is_std_array<T>::value) {
    return read_fixed_array(cursor, out);
  } else if constexpr (is_tuple<T>::value) {
    return read_tuple(cursor, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this field type");
  }
}

template <class T>
base::Result<T> read_events(const std::vector<Event>& events, std::string_view input) {
  EventCursor cursor(events, input);
  T value{};
  if (auto read = read_value(cursor, value); !read) return std::move(read).take_error();
  // Anything after the value (the tokenizer's "trailing characters") is an error.
  if (!cursor.at_end()) return cursor.failure(cursor.next());
  return value;
}

inline void write_string(std::string& out, std::string_view text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T>
void write_value(std::string& out, const T& value) {
  if constexpr (Record<T>) {
    constexpr bool as_array = positional<T>();
    out += as_array ? '[' : '{';
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += (I == 0 ? "" : ","),
        as_array
            ? void()
            : (write_string(out, std::get<I>(RecordLayout<T>::fields).key), out += ':', void()),
        write_value(out, value.*(std::get<I>(RecordLayout<T>::fields).member))),
       ...);
    }
    (std::make_index_sequence<field_count<T>()>());
    out += as_array ? ']' : '}';
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write_value(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (std::same_as<T, std::string>) {
    write_string(out, value);
  } else if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (Integer<T>) {
    out += std::to_string(value);
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write_value(out, element);
    }
    out += ']';
  } else if constexpr (is_tuple<T>::value) {
    out += '[';
    std::apply(
        [&](const auto&... element) {
          bool first = true;
          ((out += (first ? "" : ","), first = false, write_value(out, element)), ...);
        },
        value);
    out += ']';
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing for this field type");
  }
}

}  // namespace detail

// Reads `bytes`, which must hold one JSON value of type T with nothing but white space around it.
template <class T>
base::Result<T> read_text(std::string_view bytes) {
  return detail::read_events<T>(tokenize(bytes), bytes);
}

// Reads an already parsed value as a T; its errors carry no position. Object members are
// visited in the value's own (sorted) order, and a key repeated in the original text has
// already been reduced to its last value.
template <class T>
base::Result<T> read_parsed(const nlohmann::json& value) {
  return detail::read_events<T>(tokenize(value), {});
}

// Compact JSON of `value`: no white space, record members in declaration order.
template <class T>
std::string write(const T& value) {
  std::string out;
  detail::write_value(out, value);
  return out;
}

}  // namespace core::json
