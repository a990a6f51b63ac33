// The one way this program ends its process once other threads may be running.
#pragma once

namespace base {

// Flushes the C streams and ends the process at once with `code`. No static destructor and no
// atexit handler runs: command tasks, blocking jobs and detached threads are never waited for
// and may still be using process-wide objects (the presence connection, the HTTP clients'
// state), which must not be torn down under them.
[[noreturn]] void end_process(int code);

}  // namespace base
