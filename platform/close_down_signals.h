// The termination signals (SIGTERM, SIGHUP, SIGINT) as a close-down request
// that the run takes when it is ready for it. Plain POSIX, no Qt.
#ifndef KORVO_PLATFORM_CLOSE_DOWN_SIGNALS_H_
#define KORVO_PLATFORM_CLOSE_DOWN_SIGNALS_H_

namespace korvo {

// Installs handlers for SIGTERM, SIGHUP and SIGINT that record the request
// and write a byte to a pipe. A signal that was ignored when the process
// started (nohup, a background job of a script) stays ignored. Also blocks
// SIGTTIN and SIGTTOU in the calling thread, so that the process is never
// stopped for touching its terminal from a background job (a read then
// fails with EIO, a write or a terminal setting proceeds), and ignores
// SIGPIPE (a write to a reader that has gone fails with EPIPE; a started
// program gets the default back). Call once, first
// thing in main, before any other thread exists. Later calls do nothing.
void InstallCloseDownSignals();

// Returns true once a close-down signal has arrived. Async-signal-safe.
bool CloseDownSignalled();

// Forgets the signals that have arrived: clears the flag and empties the
// pipe. For the end of a run, so that a later run in the same process (a
// test's) starts afresh.
void ForgetCloseDownSignals();

// Returns the read end of the pipe the handlers write to (non-blocking,
// close-on-exec), or -1 when the handlers are not installed.
int CloseDownSignalDescriptor();

// Puts the handled signals back to their default action. Async-signal-safe:
// for a forked child that must not write to the parent's pipe.
void ResetCloseDownSignals();

}  // namespace korvo

#endif  // KORVO_PLATFORM_CLOSE_DOWN_SIGNALS_H_
