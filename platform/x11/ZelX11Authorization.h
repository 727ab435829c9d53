#pragma once
// Whether an X server lets this process in, asked before Xlib is: a server that refuses the connection set-up
// (for want of its authorization cookie, mostly) has its reason printed by the X libraries themselves, on
// standard error, at every try, before Xlib fails with an errno that has nothing to do with it.

#include <chrono>
#include <string>

// Connects to the server of `display` (a name as XOpenDisplay takes, not "localhost") as Xlib would, sends
// the set-up with the cookie Xlib would send (from XAUTHORITY, or ~/.Xauthority) and reads the answer
// within `bound`. The line for a refusal: that the server refused, its reason, where the cookie was looked
// for and how to give it. "" when the server accepts, does not answer in time or cannot be asked this way
// (Xlib then says what it finds).
//
// A server that accepted keeps this connection in `*held` (else -1), for the caller to close once its own
// connection is up: a server that resets when its last client leaves (its default) would otherwise reset
// as this one closes, and refuse the connections that come meanwhile.
std::string ZelX11_refusalLine(const std::string &display, std::chrono::milliseconds bound, int *held = nullptr);
