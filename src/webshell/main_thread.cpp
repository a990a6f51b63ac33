/*
 * Carries a C++ callable through GLib's plain-pointer callbacks by moving it to the heap.
 */
#include "webshell/main_thread.h"

#include <glib.h>

#include <memory>

namespace webshell {

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  // Only the destroy notify frees the job, whether it ran or not.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace webshell
