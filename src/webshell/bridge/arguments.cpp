/*
 * Turns the JSON values of a call into C++ values for the templates of the header. There, take_arg
 * finds the value through arguments_of and member, read_found answers an absent required one with
 * missing or bytes_payload, and a present one goes to the ArgKind reader of its type. Readers do
 * not parse text: the string "5" is refused as a number.
 */
#include "webshell/bridge/arguments.h"

namespace webshell {

namespace args_detail {

const nlohmann::json* member(const nlohmann::json* object, std::string_view key) {
  // Null covers a byte body, a value that is no object and an absent key alike; read_found tells
  // the byte body apart by its own flag.
  if (!object || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

const nlohmann::json* arguments_of(const Request& request) {
  return std::get_if<nlohmann::json>(&request.payload);
}

base::Error missing(const Request& request, std::string_view key) {
  return base::err(invalid_args(
      key, request.name, "command " + request.name + " missing required key " + std::string(key)));
}

base::Error bytes_payload(const Request& request, std::string_view key) {
  return base::err(invalid_args(key, request.name,
                                "command " + request.name + " expected a value for key " +
                                    std::string(key) + " but the IPC call used a bytes payload"));
}

}  // namespace args_detail

base::Result<std::string> ArgKind<std::string>::read(const Request& request, std::string_view key,
                                                     const nlohmann::json& value) {
  if (!value.is_string()) return invalid_type(request, key, value, "a string");
  return value.get<std::string>();
}

base::Result<bool> ArgKind<bool>::read(const Request& request, std::string_view key,
                                       const nlohmann::json& value) {
  if (!value.is_boolean()) return invalid_type(request, key, value, "a boolean");
  return value.get<bool>();
}

base::Result<std::int64_t> ArgKind<std::int64_t>::read(const Request& request, std::string_view key,
                                                       const nlohmann::json& value) {
  // The library also counts unsigned values as integers, so they are split off here and checked
  // against the upper limit: -5 passes here, 5 passes below, 9223372036854775808 is refused there,
  // and 3.0 is refused as a floating-point value.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return invalid_type(request, key, value, "i64");
}

base::Result<double> ArgKind<double>::read(const Request& request, std::string_view key,
                                           const nlohmann::json& value) {
  if (!value.is_number()) return invalid_type(request, key, value, "f64");
  return value.get<double>();
}

base::Result<std::vector<std::string>> ArgKind<std::vector<std::string>>::read(
    const Request& request, std::string_view key, const nlohmann::json& value) {
  std::vector<std::string> texts;
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!item.is_string()) break;
      texts.push_back(item.get<std::string>());
    }
    // The loop stops at the first item that is no string, so ["a", 1, "b"] leaves 1 text against 3
    // items and is refused whole. An empty array gives 0 and 0 and is accepted.
    if (texts.size() == value.size()) return texts;
  }
  return invalid_type(request, key, value, "a sequence of strings");
}

}  // namespace webshell
