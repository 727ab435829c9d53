#pragma once
// Pointer events of the whole X server, for the mouse monitors of the application. A thread with its own
// connection reads XInput2 raw button and motion events on the root window (they arrive wherever the
// pointer is), and XInput2 device events on the application's own windows (watched below), which carry
// where the pointer was and which modifiers were held when the event happened. For a raw event that no
// device event follows (the pointer is over another client's window) the server is asked where the pointer
// is and which modifiers are held, which may already have changed. A 60 Hz poll of the pointer catches
// moves that produce no event (warps, absolute moves). Each sample is posted to the main queue for every
// listener.
//
// A sample names the application window the pointer is over, or, while a button is held, the window in
// which the first button went down (so a drag stays with the window it started in), as far as the hook
// says which X windows are the application's.

#include <stdint.h>

#include <functional>

enum : int {
  ZelPointerSampleMotion = 0,
  ZelPointerSamplePress = 1,
  ZelPointerSampleRelease = 2,
};

struct ZelPointerSample {
  int kind = ZelPointerSampleMotion;
  int button = 0;             // X button number (press and release)
  int rootX = 0, rootY = 0;   // root pixels, y downwards
  int previousRootX = 0, previousRootY = 0;
  unsigned long window = 0;   // the application's X window the sample belongs to, or 0
  int windowX = 0, windowY = 0;  // pixels inside that window, y downwards
  unsigned int modifiers = 0;    // X modifier state (ShiftMask, ControlMask, Mod1Mask, Mod4Mask, ...)
  uint32_t buttonsDown = 0;      // bit (n - 1) for X button n, after the sample
  double time = 0;               // seconds, monotonic
};

using ZelPointerListener = std::function<void(const ZelPointerSample &sample)>;

// Adds a listener (never id 0); the first starts the source and returns once it listens. Without a
// server or XInput2 the listener is kept but hears nothing (logged once). Any thread.
int ZelPointerSource_addListener(ZelPointerListener listener);
// The last removal stops the source. On the main thread the listener is not called afterwards.
void ZelPointerSource_removeListener(int id);
bool ZelPointerSource_isListening();

// The application's own top-level windows, whose pointer events come with their own position and
// modifiers. Any thread; a window is watched from when the source runs (or at once when it runs).
void ZelPointerSource_watchWindow(unsigned long xWindow);
void ZelPointerSource_unwatchWindow(unsigned long xWindow);
// Whether the source has asked the server for the window's device events.
bool ZelPointerSource_isWatchingWindow(unsigned long xWindow);

struct ZelPointerSourceHooks {
  // Whether an X window is one of the application's windows; called on the source's thread.
  bool (*isApplicationWindow)(unsigned long xWindow) = nullptr;
};
void ZelPointerSource_setHooks(const ZelPointerSourceHooks &hooks);
