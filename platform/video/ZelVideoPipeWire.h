#pragma once
// A video server's PipeWire face: while a PipeWire daemon answers on the session, every server is also a
// PipeWire node that video programs read (GStreamer's pipewiresrc, OBS, the browsers' cameras through the
// camera portal): media.class "Video/Source", media.role "Camera", node.description the server's name,
// node.name its sanitised form, application.name the publishing application's, and the server's
// identifier under "zel.video.identifier". The node goes with the server (and with the process: the
// daemon drops a dead client's nodes).
//
// Frames: the published frame as it is (BGRA, or BGRx for a consumer without alpha), or converted for a
// camera consumer (I420, NV12, YUY2, UYVY, RGB: what libwebrtc's camera takes, MJPG aside) with libyuv,
// at the published frame's size (a new size is offered anew, and the link renegotiates); each buffer
// carries a header (time, sequence) and the frame's changed rectangles. Nothing is read back or
// converted while no consumer streams, and a frame that finds no free buffer (a consumer still holds
// them) is dropped for PipeWire alone: nothing is queued, the directory's clients are not held up; after
// about a second of none the node takes its buffers back (its format offered again, the same). Consumers
// get the frames' memory read-only, and a buffer given back gets only the rows changed since its frame.
//
// No daemon: the server publishes through the directory alone, said once; the daemon lost while running:
// one line, and the node is made again when it comes back.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "platform/gl/ZelGl.h"

struct ZelVideoPipeWire;
using ZelVideoPipeWireRef = std::shared_ptr<ZelVideoPipeWire>;

// A changed rectangle of a published frame, in its pixels, origin at the bottom-left (rows bottom first,
// as the frame's texture holds them).
struct ZelVideoRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The face of a server; its node is made whenever the session's daemon is up. nullptr when the process
// has no PipeWire loop at all.
ZelVideoPipeWireRef ZelVideoPipeWire_create(const std::string &uuid, const std::string &name, const std::string &app);
// The node's description and name follow.
void ZelVideoPipeWire_setName(const ZelVideoPipeWireRef &face, const std::string &name);
// Removes the node; later calls do nothing, and nothing is published any more.
void ZelVideoPipeWire_stop(const ZelVideoPipeWireRef &face);

// True while a consumer streams from the node: only then is a frame worth reading back for it.
bool ZelVideoPipeWire_wantsFrames(const ZelVideoPipeWireRef &face);
// Inside a GL block: the frame of the texture (GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE, level 0 exactly
// width x height, BGRA rows bottom first), with what changed since the last frame the face sent
// (`changed` NULL or `count` 0: all of it), into the next free buffer, read back straight into it when
// the consumers take the frame as it is. False when the frame went to no consumer (none streams, no free buffer, a new size
// being negotiated).
bool ZelVideoPipeWire_publishTexture(const ZelVideoPipeWireRef &face, GLenum target, GLuint texture, uint32_t width,
                                     uint32_t height, const ZelVideoRect *changed, size_t count);
// The same from memory: BGRA rows bottom first, `stride` bytes apart.
bool ZelVideoPipeWire_publishPixels(const ZelVideoPipeWireRef &face, const uint8_t *pixels, size_t stride,
                                    uint32_t width, uint32_t height, const ZelVideoRect *changed, size_t count);
// The last frame once more, for an unchanged picture (nothing changed in it): false when the face has no
// frame to repeat (none sent since the format was taken), so the caller publishes the frame itself.
bool ZelVideoPipeWire_republish(const ZelVideoPipeWireRef &face);

struct ZelVideoPipeWireStats {
  bool node = false;        // the node is on the daemon now
  uint32_t nodeId = 0;      // its id there (0 while there is none)
  std::string format;       // the negotiated format ("BGRA", "NV12", ...), "" while none
  uint32_t width = 0, height = 0;
  uint64_t sent = 0;        // buffers handed to PipeWire
  uint64_t dropped = 0;     // frames with no free buffer
};
ZelVideoPipeWireStats ZelVideoPipeWire_getStats(const ZelVideoPipeWireRef &face);

// The node.name of a server's name: ASCII letters, digits, '.', '-' and '_' kept, every other character
// (one UTF-8 sequence, or one byte that begins none) one '_', at most 64 bytes; "zel-video" for nothing.
std::string ZelVideoPipeWire_nodeName(const std::string &serverName);
