#pragma once
// The session's PipeWire video sources as servers of the directory: every node of media.class
// "Video/Source" that is not one of our own servers (a camera, another program's output) is listed with
// the identifier "pipewire:<serial>", its node.description as the name and its application.name; our own
// servers' nodes (they carry their server's identifier) are told apart, so that a listing can show the
// node beside its entry (a node is a server's only when its client is the server's process, as the daemon
// recorded it: a node of another program that copies a server's identifier is listed as that program's).
// Received through a PipeWire stream linked to that node alone.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/video/ZelVideo.h"

namespace zel::video {

// The property by which a server's own PipeWire node names its server.
constexpr const char *kPipeWireIdentifierKey = "zel.video.identifier";
constexpr const char *kPipeWirePrefix = "pipewire:";

struct PipeWireNode {
  uint64_t serial = 0;
  std::string name;         // node.name
  std::string description;  // node.description
  std::string app;          // application.name
  std::string identifier;   // our server's, for a node of ours; "" for any other
  pid_t pid = 0;            // application.process.id, when it gives one
  pid_t securePid = 0;      // its client's process as the daemon recorded it (pipewire.sec.pid); 0 unknown
  uint64_t seenNs = 0;      // when it appeared: the listing's order
};

// The session's video sources now (the first call waits for PipeWire's answer, a second at most; without
// a daemon it is empty at once).
std::vector<PipeWireNode> pipeWireVideoNodes();
// "pipewire:<serial>" for a serial; the serial of such an identifier (false for any other text).
std::string pipeWireIdentifier(uint64_t serial);
bool parsePipeWireIdentifier(const std::string &identifier, uint64_t *serial);
// The directory's description of another program's node.
ZelVideoServerInfo pipeWireServerInfo(const PipeWireNode &node);
// Whether the node of that serial is still a video source of the session.
bool findPipeWireNode(uint64_t serial, PipeWireNode *node);

// A receiver of one node's frames (the client of a "pipewire:" identifier).
struct PipeWireReceiver;
// Links a stream to the node; nullptr (logged) when there is no such node or no PipeWire.
std::shared_ptr<PipeWireReceiver> pipeWireReceiverCreate(uint64_t serial, const std::string &name,
                                                         std::function<void()> newFrame);
// The newest frame as BGRA rows bottom first; false when none came yet.
bool pipeWireReceiverRead(PipeWireReceiver *receiver, std::vector<uint8_t> &pixels, ZelVideoFrame *frame);
// True once the stream ended for good (the node went, PipeWire went, or the link failed).
bool pipeWireReceiverEnded(PipeWireReceiver *receiver);
// True once the source cut a buffer's memory short (the stream then ended, logged once).
bool pipeWireReceiverCut(PipeWireReceiver *receiver);
// Unlinks the stream and joins the thread that calls `newFrame`. Later calls do nothing.
void pipeWireReceiverStop(PipeWireReceiver *receiver);

}  // namespace zel::video
