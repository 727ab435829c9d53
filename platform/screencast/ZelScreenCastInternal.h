#pragma once
// Behind the screen cast: its core on the portal's remote, on the process's one PipeWire loop.

#include <pipewire/pipewire.h>

#include "platform/pipewire/ZelPipeWire.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The frame bound of the video servers: what a monitor the desktop shares, and a stream's format, may be.
constexpr int64_t kCastMaxSide = 16384, kCastMaxPixels = 67108864;
inline bool ZelScreenCast_isFrameSize(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kCastMaxSide && height <= kCastMaxSide &&
         width * height <= kCastMaxPixels;
}

// The screen cast's core: the portal's remote, on the process's one PipeWire loop.
using ZelCastCore = ZelPipeWireCore;

// Why the frame of a buffer cannot be read; None when it can, its rows `stride` bytes apart from `offset`.
enum class ZelCastBufferFault { None, Memory, Corrupted, Empty, Stride, Beyond };
struct ZelCastBufferLayout {
  uint64_t stride = 0, offset = 0;
};
// The fields of a buffer's chunk are the producer's memory: the caller reads each once and passes the
// values; `maxsize` and the type are the consumer's own record of the mapping.
ZelCastBufferFault ZelScreenCast_checkBuffer(uint32_t type, bool mapped, uint32_t maxsize, uint32_t chunkFlags,
                                             uint32_t chunkSize, int32_t chunkStride, uint32_t chunkOffset, int width,
                                             int height, ZelCastBufferLayout *layout);
// What the fault says of buffers, for a line: "... every buffer it sent was <this>".
const char *ZelScreenCast_describeBufferFault(ZelCastBufferFault fault);

// Connects to the remote (taking the descriptor) and checks, within `timeoutMs`, that PipeWire answers
// behind it; false with why.
bool ZelCastCore_connect(ZelCastCore *core, int fd, int timeoutMs, std::string *why);
// The run's connection once the session is open; NULL before or after a failure.
ZelCastCore *ZelScreenCast_core();
// Ends the run for a fault of a stream, with its line, or with the line of the desktop's "stop sharing"
// when the session's Closed comes within a moment (the two come of it in either order). Any thread;
// returns at once.
void ZelScreenCast_failStream(const std::string &line);
// A stream has given a frame it can read: the start has succeeded (what waited for its fate is said). Any
// thread; cheap after the first call.
void ZelScreenCast_streamReady();
// The display's product name, for lines.
std::string ZelScreenCast_displayName(uint32_t displayId);
