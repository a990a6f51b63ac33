// The command dispatcher: every page call that names no plugin command arrives here.
#pragma once

#include "app/startup/command_table.h"
#include "webshell/bridge/request.h"

namespace app {

// True when the request names one of the fifteen commands and its body is registered; the
// request has then been answered (synchronous commands) or handed to a task that will answer
// it (asynchronous commands). False for every other name, without answering. Main thread.
bool dispatch_command(const CommandTable& table, webshell::Request& request);

// The handler installed at start-up: dispatch_command with the program's table.
bool dispatch_command(webshell::Request& request);

}  // namespace app
