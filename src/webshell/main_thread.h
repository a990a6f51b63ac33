// Internal: the one way other threads reach the GTK main thread.
#pragma once

#include <functional>

namespace webshell {

// Queues `job` on the default GLib main context (the GTK loop). When the caller
// already owns that context (the main thread inside the loop) the job runs
// before this returns. A job that never runs (the loop ended) is destroyed
// unrun.
void post_to_main(std::function<void()> job);

}  // namespace webshell
