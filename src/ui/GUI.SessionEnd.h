#pragma once
// SIGTERM and SIGINT end the session the way Quit does. The handler only raises a flag and wakes
// the event loop through a pipe; a long job on the GUI thread, during which the event loop does
// not run, looks at the flag between its steps and stops in time.
//
//   if (InstallSessionEndSignals()) { watch SessionEndSignalFd(), call DrainSessionEndSignal() }
//   ... between two steps of a job: if (SessionEndRequested()) roll back and return ...

// Sets up the pipe and the handlers; false when either cannot be set up.
bool InstallSessionEndSignals();
// The pipe's read end, readable once a signal came; -1 before installation.
int SessionEndSignalFd();
// Reads the waiting wake-up bytes.
void DrainSessionEndSignal();
// True once SIGTERM or SIGINT came.
bool SessionEndRequested();
// Puts back the handlers that were there before installation, drops waiting wake-up bytes and
// forgets a signal that came, so that the tests of one process do not see each other's end.
void UninstallSessionEndSignals();
