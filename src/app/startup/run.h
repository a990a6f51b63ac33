// The program's entry: wires the shell together and hands the main thread to the event loop.
#pragma once

#include "webshell/builder.h"
#include "webshell/config.h"

namespace app {

// The configured application, ready to run.
struct Startup {
  webshell::Builder builder;
  webshell::AppConfig config;
};

// Start-up up to the run, in order: the GPU preference, the manifest built on its own thread,
// the asset provider swap to OyunVarliklari, the plugins, the command dispatcher and the setup
// hook. Ends the process with exit code 101 when the manifest cannot be built.
Startup configure_application();

// Configures and runs the application; in a normal run the event loop ends the process.
// Ends the process with exit code 101 when building or running the application fails.
void run();

}  // namespace app
