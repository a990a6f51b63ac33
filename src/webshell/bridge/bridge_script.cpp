#include "webshell/bridge/bridge_script.h"

#include <nlohmann/json.hpp>

namespace webshell {

namespace embedded {
extern const std::string_view bridge_js;
}

std::string core_bridge_script(const AppConfig& config, std::string_view label,
                               std::string_view token) {
  const nlohmann::json boot = {
      {"label", label},
      {"scheme", config.scheme},
      {"token", token},
      {"handler", kMessageHandlerName},
      {"pressReport", kPressReport},
      {"maxMessage", config.max_message_length},
  };
  // bridge.js is the body of a function of `boot`; dump() escapes "</script>"-free JSON.
  std::string script = "(function (boot) {\n";
  script += embedded::bridge_js;
  script += "\n})(";
  script += boot.dump();
  script += ");\n";
  return script;
}

}  // namespace webshell
