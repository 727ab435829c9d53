#pragma once
// The one X base that every X11 layer uses. Loading the library calls XInitThreads before any other Xlib
// call and installs error handlers that never end the process: protocol errors are caught by traps (or
// logged), and a lost server marks its connection dead instead of exiting. A dead connection is never
// closed or used again, so pointers to it that other threads still hold stay valid.

#include <string>

// Xlib's own types, declared as Xlib does, so that including this header does not bring Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long Atom;

// The process's shared connection to the server named by DISPLAY, opened at the first call. NULL when
// there is no server, or when it has not answered the connection's set-up within 10 s (Xlib alone waits
// for that answer for ever); after the connection was lost, the next call opens a new one. Xlib calls on
// it are thread-safe; do not close it.
Display *ZelX11_getDisplay();

// A private connection (for a thread that waits for events, a grabber) to DISPLAY, or to `name` when
// given. NULL when the server cannot be reached or does not answer, as above. Close it with
// ZelX11_closeDisplay.
Display *ZelX11_openDisplay(const char *name = nullptr);
// Closes a private connection; a dead one is only forgotten, never touched.
void ZelX11_closeDisplay(Display *display);

// True once the server of this connection is gone (and for NULL).
bool ZelX11_isDead(Display *display);

// For a process that cannot run without its X server: `handler` gets, instead of the log, the line for a
// server lost (once per server) and for every connection that could not be opened, on the thread that
// met it. Without one, a loss is logged and a failed open is only the caller's NULL.
void ZelX11_setServerFaultHandler(void (*handler)(const char *line));

// For a process that stops: gives up every server that does not answer within `seconds`, since a server
// that is stopped or hangs would hold every call on its connections, and so the stop, for good. A set-up
// still waiting for its answer gets at most `seconds` in all (and so does every later one); the server of
// each open connection is asked for a set-up of its own, and one that gives no answer in time has all
// its connections counted dead and their sockets shut, which ends every call waiting on them as a loss
// does. One line per server given up (to the fault handler, as a loss). Waits at most about `seconds`.
void ZelX11_giveUpUnansweringServers(double seconds);

// The name of an atom, or "" (for None or on failure).
std::string ZelX11_getAtomName(Display *display, Atom atom);

// Catches the protocol errors that the server reports for the requests made on one connection between
// construction and finish(), whichever thread reads them. Traps may nest and run on several threads.
class ZelX11ErrorTrap {
 public:
  explicit ZelX11ErrorTrap(Display *display);
  ~ZelX11ErrorTrap();
  ZelX11ErrorTrap(const ZelX11ErrorTrap &) = delete;
  ZelX11ErrorTrap &operator=(const ZelX11ErrorTrap &) = delete;

  // Waits until the server has answered every request made so far (XSync, unless the last one's answer has
  // already come) and ends the trap. Returns the
  // first error code caught (Success, 0, when none); a dead connection counts as BadImplementation.
  int finish();
  // The first error code caught so far, without waiting.
  int error() const { return error_; }

 private:
  friend struct ZelX11ErrorTraps;
  Display *display_;
  unsigned long firstSerial_;
  int error_ = 0;
  bool active_ = true;
};
