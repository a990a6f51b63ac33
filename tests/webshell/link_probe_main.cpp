// A small program with the single-instance and deep-link facilities, started by
// link_hand_over_test.cpp. Each line it appends to $PROBE_REPORT tells one thing it saw:
//   current <JSON>         the deep-link facility's start-up links (null for none)
//   ready                  its setup ran: it is the running copy
//   new-url <JSON>         a "deep-link://new-url" payload
//   second <JSON> <folder> a later launch's command line and working folder; then it ends
// A copy that hands its launch to a running one ends with exit code 0 and reports nothing.
// Its data folder is $PROBE_DATA, the test's: a copy that ends at once (the later one) or is
// killed leaves nothing of its own behind.
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell_harness.h"
#include "webshell/instance/single_instance.h"
#include "webshell/plugins/deep_link.h"

namespace {

void report(const std::string& line) {
  std::ofstream(std::getenv("PROBE_REPORT"), std::ios::app) << line << '\n' << std::flush;
}

}  // namespace

int main() {
  using namespace webshell;
  if (!std::getenv("PROBE_REPORT") || !std::getenv("PROBE_ID") || !std::getenv("PROBE_DATA")) {
    return 2;
  }
  testing::ShellOptions options;
  options.identifier = std::getenv("PROBE_ID");
  options.data_home = std::getenv("PROBE_DATA");
  options.files = {{"/index.html", "<!doctype html><p>probe</p>"}};
  options.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"qmprobe"}}}}};
  options.plugins.push_back(make_single_instance_plugin(
      [](AppHandle app, const std::vector<std::string>& arguments, const std::string& folder) {
        report("second " + nlohmann::json(arguments).dump() + " " + folder);
        app.exit(0);
      }));
  options.plugins.push_back(make_deep_link_plugin());
  options.setup = [](AppHandle app) -> base::Result<void> {
    auto links = current_links(app);
    if (!links) return std::move(links).take_error();
    report("current " + (*links ? nlohmann::json(**links) : nlohmann::json()).dump());
    app.listen(std::string(kNewUrlEvent),
               [](const nlohmann::json& payload) { report("new-url " + payload.dump()); });
    report("ready");
    return {};
  };
  auto run = testing::run_shell(std::move(options));
  return run.failure.empty() ? 0 : 1;
}
