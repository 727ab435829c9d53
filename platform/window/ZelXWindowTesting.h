#pragma once
// Test hooks of the X11 window layer.

// Called on the main thread with each alpha an open window hands the server (its X window, the value in
// 0 to 1), in order; NULL stops it.
void ZelXWindow_setAlphaObserverForTesting(void (*observer)(unsigned long xid, double alpha));

// Called on the main thread in place of sending a window's move or resize (its X window and geometry in
// root pixels): true when the hook has taken the request and sends it itself, later, on a connection of its
// own (a server that applies the resize late); false sends it as usual. NULL stops it.
void ZelXWindow_setResizeSenderForTesting(bool (*send)(unsigned long xid, long x, long y, long width, long height));

// Called on the drawing thread around each frame a shared-memory presenter hands the server (its X window,
// the frame's size in pixels): before it asks the window's size and puts the frame, and after the server
// has copied it. A hook that waits there stalls the frame. NULL stops it.
enum class ZelXShmPresenterStage { beforePut, afterPut };
void ZelXShmPresenter_setStallForTesting(void (*stall)(unsigned long xid, ZelXShmPresenterStage stage, int width,
                                                       int height));
