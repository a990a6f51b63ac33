#include "webshell/bridge/request.h"

#include <atomic>
#include <string>

namespace webshell {

struct Responder::State {
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(Answer{true, std::move(value)});
}

void Responder::reject(nlohmann::ordered_json value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(Answer{false, std::move(value)});
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

namespace {

// How a JSON reader names what it found: "integer `5`", "string \"x\"", "map".
std::string describe_found(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The value under `key`, or the framework's text for why there is none.
base::Result<nlohmann::json> lookup(const Request& request, std::string_view key) {
  if (std::holds_alternative<RawBody>(request.payload)) {
    return base::err(invalid_args(key, request.name,
                                  "command " + request.name + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload"));
  }
  const auto& args = std::get<nlohmann::json>(request.payload);
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return *it;
  }
  return base::err(invalid_args(
      key, request.name, "command " + request.name + " missing required key " + std::string(key)));
}

}  // namespace

base::Error invalid_type(const Request& request, std::string_view key, const nlohmann::json& found,
                         std::string_view expected) {
  return base::err(invalid_args(
      key, request.name,
      "invalid type: " + describe_found(found) + ", expected " + std::string(expected)));
}

base::Result<nlohmann::json> take_value(const Request& request, std::string_view key) {
  return lookup(request, key);
}

base::Result<std::string> take_string(const Request& request, std::string_view key) {
  auto value = lookup(request, key);
  if (!value) return std::move(value).take_error();
  if (!value->is_string()) return invalid_type(request, key, *value, "a string");
  return value->get<std::string>();
}

base::Result<bool> take_bool(const Request& request, std::string_view key) {
  auto value = lookup(request, key);
  if (!value) return std::move(value).take_error();
  if (!value->is_boolean()) return invalid_type(request, key, *value, "a boolean");
  return value->get<bool>();
}

base::Result<std::int64_t> take_int(const Request& request, std::string_view key) {
  auto value = lookup(request, key);
  if (!value) return std::move(value).take_error();
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return invalid_type(request, key, *value, "i64");
}

base::Result<std::string> take_window(const Request& request) {
  if (!request.window_label) return base::err(std::string(kNotAWindowText));
  return *request.window_label;
}

}  // namespace webshell
