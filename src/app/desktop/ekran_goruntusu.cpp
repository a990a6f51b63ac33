#include "app/desktop/ekran_goruntusu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop/saved_file.h"
#include "app/desktop/user_folder.h"
#include "base/runtime.h"
#include "webshell/snapshot.h"

namespace app {

namespace {

using Capture = webshell::PngResult;
using CaptureChannel = base::Oneshot<Capture>;

}  // namespace

std::string screenshot_file_stem(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return "quillmarrow-" + std::to_string(millis);
}

std::string screenshot_file_name(std::chrono::system_clock::time_point now) {
  return screenshot_file_stem(now) + ".png";
}

AsyncAnswer ekran_goruntusu(webshell::AppHandle app, std::string pencere) {
  auto channel = CaptureChannel::make();
  auto receiver = std::move(channel.second);
  // Shared by the command, the capture job and the capture's completion: only the first result
  // goes through, and when every holder is gone without sending the command stops waiting.
  auto slot = std::make_shared<base::FirstValue<Capture>>(std::move(channel.first));

  // The capture must start on the main thread. Handing the job over waits for the main loop,
  // so it waits on the blocking pool instead of holding a worker of the runtime.
  const webshell::WindowHandle window(app.state(), pencere);
  std::function<base::Result<void>()> hand_over = [window, slot]() mutable {
    std::function<void(WebKitWebView*)> job = [slot](WebKitWebView* view) {
      webshell::snapshot_png(view, [slot](Capture png) { slot->send(std::move(png)); });
    };
    slot.reset();  // from here on only the job holds the slot
    return window.with_webview(std::move(job));
  };
  slot.reset();
  auto handed = co_await base::run_blocking(std::move(hand_over));
  // The window (or the whole app) was gone before the capture could start: the job has been
  // released unrun, as when the web view goes away before the capture.
  if (!handed) co_return base::err("goruntu alinamadi");

  std::optional<Capture> captured = co_await receiver.receive();
  if (!captured) co_return base::err("goruntu alinamadi");
  if (!*captured) co_return base::with_prefix("goruntu alinamadi", captured->error());

  // Saved as the page's files are: no link in the folder or at the name is followed, and a
  // failed write (a full disk) leaves no partial picture behind. An earlier picture is never
  // replaced: two in the same millisecond get "-1" on the second name.
  auto folder = open_quillmarrow_folder(UserFolder::pictures);
  if (!folder) co_return std::move(folder).take_error();
  auto name = save_new_file(*folder, screenshot_file_stem(std::chrono::system_clock::now()), ".png",
                            captured->value());
  if (!name) co_return std::move(name).take_error();
  co_return nlohmann::json(path_text(folder->path() / *name));
}

}  // namespace app
