// One call of a page (or of a test) to a named command, and its one-shot answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/app.h"

namespace webshell {

// A raw byte body with its request headers (header names as the page gave them).
struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;
};

// The one answer of a call: resolve (ok) with a JSON value, or reject with one. Objects keep
// the member order they were built or parsed in: the page reads the text as a script object,
// whose keys come in the order of the text.
struct Answer {
  bool ok = true;
  nlohmann::ordered_json value;
};

// One-shot answer slot. Copies share the slot; the first resolve or reject wins
// and every later one is ignored. Safe to answer from any thread: the framework's
// own responders hand the answer to the main thread before it reaches the page.
class Responder {
 public:
  Responder() = default;  // answers go nowhere
  // `deliver` receives the single answer, on the thread that answers.
  explicit Responder(std::function<void(Answer)> deliver);

  void resolve(nlohmann::ordered_json value) const;
  void reject(nlohmann::ordered_json value) const;
  // True once an answer went out through any copy.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Request {
  std::string name;
  std::variant<nlohmann::json, RawBody> payload;  // JSON arguments (an object, or null when absent)
  std::optional<std::string>
      window_label;  // the calling web view's window; none when it is no window of ours
  AppHandle app;
  Responder responder;
};

// Argument takers (a command describes its arguments with bridge/arguments.h, which words its
// errors the same way). Their error texts are the framework's and reach the page unchanged:
//   missing key:  "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"
//   wrong type:   "invalid args `KEY` for command `NAME`: invalid type: <found>, expected <wanted>"
//   raw body:     "invalid args `KEY` for command `NAME`: command NAME expected a value for key KEY
//                  but the IPC call used a bytes payload"
base::Result<std::string> take_string(const Request& request, std::string_view key);
base::Result<bool> take_bool(const Request& request, std::string_view key);
base::Result<nlohmann::json> take_value(const Request& request,
                                        std::string_view key);  // any JSON value
// "invalid args `KEY` for command `NAME`: CAUSE": the argument error, for a command that reads
// a taken value further (a record) and words the reader's error the same way.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
// "invalid args `KEY` for command `NAME`: invalid type: <found>, expected <wanted>": for a command
// that reads an argument of another type than the takers above.
base::Error invalid_type(const Request& request, std::string_view key, const nlohmann::json& found,
                         std::string_view expected);
// The calling window's label, or kNotAWindowText when the caller is no window of ours.
base::Result<std::string> take_window(const Request& request);

inline constexpr std::string_view kNotAWindowText = "current webview is not a webview window";

// "Command NAME not found": the rejection of a call that nobody handled.
std::string command_not_found_text(std::string_view name);

}  // namespace webshell
