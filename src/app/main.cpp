/*
 * Starts the program by handing control to app::run.
 */
#include "app/run.h"

// If run returns, the exit status is 0.
int main() { app::run(); }
