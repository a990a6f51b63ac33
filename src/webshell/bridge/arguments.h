// A command's arguments, described instead of taken by hand. A command names each argument once,
// with where it comes from and its C++ type, and gets typed values; an argument that cannot be
// taken refuses the call with the framework's argument error (request.h), so a handler holds no
// argument checks of its own.
//
// Types (ArgKind below says how a JSON value becomes one): std::string, bool, std::int64_t
// (a whole number), double (any number), nlohmann::json (any value, null included),
// std::vector<std::string>, OptionsMap (an object a command reads further), and the kinds other
// files declare beside their types (a position, a resource, an image, a window, ...).
// std::optional<T> makes an argument optional: an absent key, null and a byte body all give
// none; anything else must be a T. OrNull<T> is required but may be null.
//
// Sources: a key of the JSON arguments (a plain string), or one of what the call itself
// carries: `caller_window` (the calling window's label, a std::string), `app_handle` (the
// AppHandle), `whole_payload` (the payload, moved out; only as the last source),
// `whole_arguments` (the JSON arguments object read as one T, an empty object when the call sent
// none or a byte body), or `or_caller(key)` (what `key` names, a window's label; the caller's
// when the key is absent or null).
//
// Arguments are taken in the order given; the first that cannot be taken is the answer, and the
// later ones are not looked at.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/app.h"
#include "webshell/bridge/request.h"

namespace webshell {

// How a value of type T is read from the JSON value of its argument. Specialised per type with
//   static base::Result<T> read(const Request& request, std::string_view key,
//                               const nlohmann::json& value);
// `value` is present (it may be null); errors are worded for `key` with invalid_type or
// invalid_args.
template <class T>
struct ArgKind;

// A kind read as `Base` first (with Base's errors), then checked or turned into its own type by
// `Refine(request, key, base) -> base::Result<T>`:
//   template <> struct ArgKind<EventName> : RefinedKind<std::string, event_name> {};
template <class Base, auto Refine>
struct RefinedKind {
  static auto read(const Request& request, std::string_view key, const nlohmann::json& value)
      -> decltype(Refine(request, key, std::declval<Base>())) {
    auto base = ArgKind<Base>::read(request, key, value);
    if (!base) return std::move(base).take_error();
    return Refine(request, key, std::move(*base));
  }
};

template <>
struct ArgKind<std::string> {
  static base::Result<std::string> read(const Request& request, std::string_view key,
                                        const nlohmann::json& value);
};
template <>
struct ArgKind<bool> {
  static base::Result<bool> read(const Request& request, std::string_view key,
                                 const nlohmann::json& value);
};
template <>
struct ArgKind<std::int64_t> {
  static base::Result<std::int64_t> read(const Request& request, std::string_view key,
                                         const nlohmann::json& value);
};
template <>
struct ArgKind<double> {
  static base::Result<double> read(const Request& request, std::string_view key,
                                   const nlohmann::json& value);
};
template <>
struct ArgKind<nlohmann::json> {
  static base::Result<nlohmann::json> read(const Request&, std::string_view,
                                           const nlohmann::json& value) {
    return value;
  }
};
template <>
struct ArgKind<std::vector<std::string>> {
  static base::Result<std::vector<std::string>> read(const Request& request, std::string_view key,
                                                     const nlohmann::json& value);
};

// A required argument that may be null: none for null, otherwise a T.
template <class T>
struct OrNull {
  std::optional<T> value;
};
template <class T>
struct ArgKind<OrNull<T>> {
  static base::Result<OrNull<T>> read(const Request& request, std::string_view key,
                                      const nlohmann::json& value) {
    if (value.is_null()) return OrNull<T>{};
    auto read = ArgKind<T>::read(request, key, value);
    if (!read) return std::move(read).take_error();
    return OrNull<T>{std::move(*read)};
  }
};

// An object of options, read further by its command: any JSON object ("a map").
struct OptionsMap {
  nlohmann::json members = nlohmann::json::object();
};
template <>
struct ArgKind<OptionsMap> {
  static base::Result<OptionsMap> read(const Request& request, std::string_view key,
                                       const nlohmann::json& value) {
    if (!value.is_object()) return invalid_type(request, key, value, "a map");
    return OptionsMap{value};
  }
};

// A record of arguments: a JSON object inside the call (an element of a list, the arguments
// themselves) whose members are read like arguments, worded with their own keys. Declared once,
// in reading order, the way the program's JSON records are:
//   template <> struct ArgRecord<Notice> {
//     static constexpr std::string_view expected = "a notification";  // what else it is not
//     static constexpr auto fields = std::tuple{arg_field("title", &Notice::title), ...};
//   };
template <class T>
struct ArgRecord;

template <class Record, class Member>
struct ArgField {
  std::string_view key;
  Member Record::*member;
};
template <class Record, class Member>
constexpr ArgField<Record, Member> arg_field(std::string_view key, Member Record::*member) {
  return {key, member};
}

// The sources that are not keys.
struct CallerWindowSource {};
struct AppHandleSource {};
struct WholePayloadSource {};
struct KeyOrCallerSource {
  std::string_view key;
};
struct WholeArgumentsSource {};
inline constexpr CallerWindowSource caller_window{};
inline constexpr AppHandleSource app_handle{};
inline constexpr WholePayloadSource whole_payload{};
inline constexpr WholeArgumentsSource whole_arguments{};
constexpr KeyOrCallerSource or_caller(std::string_view key) { return {key}; }

namespace args_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The member `key` of `object`, or null when there is none; `object` may be any JSON value.
const nlohmann::json* member(const nlohmann::json* object, std::string_view key);
// The call's JSON arguments, or null for a byte body.
const nlohmann::json* arguments_of(const Request& request);
// The framework's texts of an argument that is not there.
base::Error missing(const Request& request, std::string_view key);  // also for a kind that
                                                                    // counts null as absent
base::Error bytes_payload(const Request& request, std::string_view key);

// `found` is the member (or null when absent); `bytes` tells that the call sent a byte body.
template <class T>
base::Result<T> read_found(const Request& request, std::string_view key,
                           const nlohmann::json* found, bool bytes) {
  if constexpr (is_optional<T>::value) {
    if (!found || found->is_null()) return T();
    auto value = ArgKind<typename T::value_type>::read(request, key, *found);
    if (!value) return std::move(value).take_error();
    return T(std::move(*value));
  } else {
    if (bytes) return bytes_payload(request, key);
    if (!found) return missing(request, key);
    return ArgKind<T>::read(request, key, *found);
  }
}

}  // namespace args_detail

template <class T>
requires requires {
  ArgRecord<T>::expected;
  ArgRecord<T>::fields;
}
struct ArgKind<T> {
  static base::Result<T> read(const Request& request, std::string_view key,
                              const nlohmann::json& value) {
    if (!value.is_object()) return invalid_type(request, key, value, ArgRecord<T>::expected);
    T record{};
    std::optional<base::Error> failure;
    const auto read_field = [&](const auto& field) {
      using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
      auto taken = args_detail::read_found<Member>(request, field.key,
                                                   args_detail::member(&value, field.key), false);
      if (!taken) {
        failure = std::move(taken).take_error();
        return false;
      }
      record.*(field.member) = std::move(*taken);
      return true;
    };
    std::apply([&](const auto&... field) { (void)(read_field(field) && ...); },
               ArgRecord<T>::fields);
    if (failure) return std::move(*failure);
    return record;
  }
};

// The argument under `key` of the call's JSON arguments, as a T.
template <class T>
base::Result<T> take_arg(const Request& request, std::string_view key) {
  const nlohmann::json* args = args_detail::arguments_of(request);
  return args_detail::read_found<T>(request, key, args_detail::member(args, key), !args);
}

// The member `key` of `record`, a JSON object inside the call's arguments (an element of a list,
// the options of a command) that stands for arguments of their own: the errors are worded as for
// an argument `key` of the call.
template <class T>
base::Result<T> take_member(const Request& request, const nlohmann::json& record,
                            std::string_view key) {
  return args_detail::read_found<T>(request, key, args_detail::member(&record, key), false);
}

namespace args_detail {

template <class T, class Source>
base::Result<T> take_from(Request& request, const Source& source) {
  if constexpr (std::same_as<Source, CallerWindowSource>) {
    static_assert(std::same_as<T, std::string>, "the calling window is a label: std::string");
    return take_window(request);
  } else if constexpr (std::same_as<Source, AppHandleSource>) {
    static_assert(std::same_as<T, AppHandle>, "the application handle is an AppHandle");
    return request.app;
  } else if constexpr (std::same_as<Source, WholePayloadSource>) {
    static_assert(std::same_as<T, std::variant<nlohmann::json, RawBody>>,
                  "the whole payload is the request's payload variant");
    return std::move(request.payload);
  } else if constexpr (std::same_as<Source, WholeArgumentsSource>) {
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json* args = arguments_of(request);
    return ArgKind<T>::read(request, "arguments", args && args->is_object() ? *args : none);
  } else if constexpr (std::same_as<Source, KeyOrCallerSource>) {
    // What the key names, or what the caller's label names, read the same way.
    auto given = take_arg<std::optional<T>>(request, source.key);
    if (!given) return std::move(given).take_error();
    if (*given) return std::move(**given);
    auto caller = take_window(request);
    if (!caller) return std::move(caller).take_error();
    return ArgKind<T>::read(request, source.key, nlohmann::json(std::move(*caller)));
  } else {
    static_assert(std::is_convertible_v<Source, std::string_view>, "a source is a key or a tag");
    return take_arg<T>(request, std::string_view(source));
  }
}

template <class... Sources>
consteval bool payload_comes_last() {
  constexpr bool is_payload[] = {std::same_as<Sources, WholePayloadSource>..., false};
  for (std::size_t i = 0; i + 1 < sizeof...(Sources); ++i) {
    if (is_payload[i]) return false;
  }
  return true;
}

}  // namespace args_detail

// Takes the arguments of types T... from `sources` (one per type), in order. The whole payload,
// which is moved out of the request, may only come last.
template <class... T, class... Sources>
base::Result<std::tuple<T...>> take_args(Request& request, const Sources&... sources) {
  static_assert(sizeof...(T) == sizeof...(Sources), "one source per argument");
  static_assert(args_detail::payload_comes_last<Sources...>(), "whole_payload comes last");
  if constexpr (sizeof...(T) == 0) {
    return std::tuple<>();
  } else {
    std::tuple<std::optional<T>...> taken;
    std::optional<base::Error> failure;
    const auto take_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>,
                                             const auto& source) {
      using Type = std::tuple_element_t<I, std::tuple<T...>>;
      auto value = args_detail::take_from<Type>(request, source);
      if (!value) {
        failure = std::move(value).take_error();
        return false;
      }
      std::get<I>(taken).emplace(std::move(*value));
      return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(take_one(std::integral_constant<std::size_t, I>(), sources) && ...);
    }
    (std::index_sequence_for<T...>());
    if (failure) return std::move(*failure);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple<T...>(std::move(*std::get<I>(taken))...);
    }
    (std::index_sequence_for<T...>());
  }
}

}  // namespace webshell
