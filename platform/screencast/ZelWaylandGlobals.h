#pragma once
// The interfaces the desktop's Wayland compositor offers a client.

#include <string>
#include <vector>

// The names of the compositor's globals, through a connection of its own; false when there is no compositor
// to reach or it did not answer within the time.
bool ZelScreenCast_waylandGlobals(std::vector<std::string> *names, int timeoutMs);
