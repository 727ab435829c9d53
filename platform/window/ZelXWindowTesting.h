#pragma once
// Test hook of the X11 window layer.

// Called on the main thread with each alpha an open window hands the server (its X window, the value in
// 0 to 1), in order; NULL stops it.
void ZelXWindow_setAlphaObserverForTesting(void (*observer)(unsigned long xid, double alpha));
