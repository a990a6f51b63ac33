/*
 * Hands control to the application's run function; should that return, the exit code is 0.
 */
#include "app/startup/run.h"

int main() { app::run(); }
