/*
 * Keeps a call to a single answer and words the errors about its arguments. Copies of a Responder
 * point at one State, whose atomic flag lets the first resolve or reject through to the deliver
 * function and drops the rest. The typed takers are thin wrappers over take_arg, while
 * invalid_type joins describe_found and invalid_args into one error text.
 */
#include "webshell/bridge/request.h"

#include <atomic>
#include <string>

#include "webshell/bridge/arguments.h"

namespace webshell {

struct Responder::State {
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Responder::resolve(nlohmann::ordered_json value) const {
  // The exchange sets the flag and returns its old value in one step, so when two threads answer
  // at once just one goes on to deliver. A default-constructed Responder has no state and stops
  // here.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(Answer{true, std::move(value)});
}

void Responder::reject(nlohmann::ordered_json value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(Answer{false, std::move(value)});
}

// The flag is set before deliver runs, so true does not mean that the answer has arrived.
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
    // The parser stores 5 as unsigned and -5 as signed; both are worded as integers.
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

}  // namespace

// With key `id`, command `open`, found "x" and expected "integer", the cause after the prefix
// reads: invalid type: string "x", expected integer.
base::Error invalid_type(const Request& request, std::string_view key, const nlohmann::json& found,
                         std::string_view expected) {
  return base::err(invalid_args(
      key, request.name,
      "invalid type: " + describe_found(found) + ", expected " + std::string(expected)));
}

base::Result<nlohmann::json> take_value(const Request& request, std::string_view key) {
  return take_arg<nlohmann::json>(request, key);
}

base::Result<std::string> take_string(const Request& request, std::string_view key) {
  return take_arg<std::string>(request, key);
}

base::Result<bool> take_bool(const Request& request, std::string_view key) {
  return take_arg<bool>(request, key);
}

base::Result<std::string> take_window(const Request& request) {
  if (!request.window_label) return base::err(std::string(kNotAWindowText));
  return *request.window_label;
}

}  // namespace webshell
