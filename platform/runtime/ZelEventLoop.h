#pragma once
// The main thread's event loop. The main thread only pumps: it runs the main queue's blocks, and the
// handlers of watched file descriptors (such as the X connection) and of signals reach it as main-queue
// blocks. Everything else (starting and stopping the composition, control requests) runs elsewhere.

#include <functional>

extern "C" {

// SIGINT, SIGTERM and SIGHUP ask the current runtime state to stop the composition; SIGPIPE is ignored.
void ZelEventLoop_installSignalHandlers(void);
// Asks the current runtime state (or the next one initialised) to stop the composition as a signal does,
// for a fault the process cannot run on without (such as its X server gone). The caller logs the reason.
void ZelEventLoop_stopForFault(void);
// The one path for a set-up fault that ends the run, at the start or later: logs the line (a printf
// format, with the place given as ZEL_LOG gives it) unless a fault came before it, of which it is then a
// consequence, and stops as ZelEventLoop_stopForFault does.
void ZelEventLoop_failRun(const char *file, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
#define ZEL_FAIL_RUN(...) ZelEventLoop_failRun(__FILE__, __LINE__, __func__, __VA_ARGS__)
// True once a fault asked for the stop: the process then exits with a failure status. What fails after
// it is its consequence and is not logged again; nothing new is set up.
bool ZelEventLoop_hasStoppedForFault(void);
// For the application's own process: once a stop has been asked for (a signal, a fault, the runner or
// a control request), the process ends within 15 s whatever holds the stop, with one line (unless a
// fault's came before; dropped when standard error would block) and status 1, after the abrupt-end
// handlers (ZelProcess_addAbruptEndHandler: they remove what the video servers and surfaces would leave
// behind) and those of at_quick_exit. Nothing is flushed there: a stream's flush may wait behind a
// thread blocked in a write.
void ZelEventLoop_boundStops(void);
// Nothing to do on Linux: the process is never throttled for being in the background.
void ZelEventLoop_disableAppNap(void);
// Main thread only: runs what is ready, waiting at most about 50 ms for something to arrive. `reserved` is 0.
void ZelEventLoop_processEvent(int reserved);
// Serial queues have no priority classes here; kept for callers that ask for the interactive one.
int ZelEventLoop_getDispatchInteractiveAttribute(void);

}

// Calls `handler` on the main thread whenever `fd` is readable (or hung up). The descriptor is not
// watched again until the handler has returned, so the handler should read what is there. Returns an id
// for `ZelEventLoop_removeFileDescriptorHandler`; the caller keeps the descriptor open until then.
int ZelEventLoop_addFileDescriptorHandler(int fd, std::function<void()> handler);
void ZelEventLoop_removeFileDescriptorHandler(int id);
// Runs on the main thread on every pass of `ZelEventLoop_processEvent` (for input a library may have
// buffered without the descriptor becoming readable). Returns an id for removal.
int ZelEventLoop_addPassHandler(std::function<void()> handler);
void ZelEventLoop_removePassHandler(int id);
// Runs `handler` on a thread of its own when the process still runs a second after a stop was asked for:
// for what may hold a stop for good (an X server that does not answer). Its log lines never block (they
// are dropped instead). Returns an id for removal.
int ZelEventLoop_addSlowStopHandler(std::function<void()> handler);
void ZelEventLoop_removeSlowStopHandler(int id);
// Makes a waiting `ZelEventLoop_processEvent` return soon.
void ZelEventLoop_wake(void);
