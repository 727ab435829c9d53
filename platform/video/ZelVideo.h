#pragma once
// Interprocess video: servers that publish GL frames to clients in other processes of the same user.
//
// Directory: every live server has an entry in a private folder (ZEL_VIDEO_DIR, else
// $XDG_RUNTIME_DIR/zel-video, else /tmp/zel-video-<uid>; mode 0700): "<uuid>.json" naming its identifier,
// name, application, process and frame segment, written to a temporary file and renamed into place (so a
// reader never sees half an entry), and "<uuid>.lock", which the server holds locked while it lives. An
// entry whose lock anybody can take belongs to a server that is gone: readers remove it (a sweep).
//
// Frames: the server's segment (POSIX shared memory, mode 0600) holds a small header, a ring of frame
// slots and the client records. Each slot names a shared surface (platform/surface) that holds the
// pixels. Publishing reads the texture into the next slot no live client is reading, then bumps the
// frame sequence (a futex word) to wake the clients. Clients claim a record, keep its heartbeat fresh and
// wait on the sequence on their own thread; a server counts only clients with a fresh heartbeat, so a
// client that died never holds it up.
//
// Everything read from the folder or from shared memory comes from another process: entries and segments
// owned by another user or open to others are ignored, and every field is checked before use (a failed
// check is logged and the entry or segment refused; a lying slot is a skipped frame). Another process of
// the user can also cut a segment or surface short: both ends check the size (fstat) before they touch a
// mapping and touch it only under a guard (platform/heap/ZelMappingGuard.h) that turns a cut met meanwhile
// into a refused frame instead of a SIGBUS, and stop touching one that was cut. A surface cut short is
// replaced by its server at the next frame; a segment cut short ends the stream (said once on each side).
//
// Memory: every segment and surface is reserved (posix_fallocate) before it is touched, so a full
// /dev/shm is a failure to make it, never a SIGBUS. A segment records its server's process id, start time
// and folder, and the server holds a shared lock on it while it lives: a sweep at every server's start
// and every listing removes this user's segments whose lock is free and whose server is provably gone,
// with the entry and lock in their folder and their surfaces, and every surface whose owner is gone.
//
// Changes: one watcher thread per process (inotify on the folder, and a sweep twice a second) tells
// observers when a server is announced, updated (renamed) or retired (stopped, or its process gone).

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ZelDamage.h"
#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/video/ZelVideoPipeWire.h"

struct ZelVideoServerInfo {
  std::string uuid;
  std::string name;
  std::string app;
  pid_t pid = 0;
  uint64_t announcedNs = 0;  // CLOCK_MONOTONIC when the server was made; the directory lists by it
  // Its PipeWire video node: for another program's source (identifier "pipewire:<serial>") the node itself,
  // for a server of ours the node that publishes it too; serial 0 when there is none.
  uint64_t pipeWireSerial = 0;
  std::string pipeWireName;
};

// The folder, made when missing; "" (logged) when it cannot be made or is not private to this user.
std::string ZelVideo_getDirectory();
// Every live server, oldest first; stale entries are removed on the way. The session's PipeWire video
// sources of other programs (cameras, other programs' outputs) follow, as servers whose identifier is
// "pipewire:<the node's serial>".
std::vector<ZelVideoServerInfo> ZelVideo_listServers();
// The live server with that identifier.
bool ZelVideo_findServer(const std::string &uuid, ZelVideoServerInfo *info);
// CLOCK_MONOTONIC in nanoseconds (the same clock in every process).
uint64_t ZelVideo_now();
// A text another program gave (a server's or a node's name) as it goes into a line: quotes, backslashes,
// control characters (C0, DEL and C1) and every byte that is not part of valid UTF-8 escaped, so that it
// can neither break a line, pass for another field nor drive the terminal.
std::string ZelVideo_printable(const std::string &text);

// ---- Servers ----------------------------------------------------------------------------------------

struct ZelVideoServer;
using ZelVideoServerRef = std::shared_ptr<ZelVideoServer>;

// Announces a new server; nullptr (logged) when its entry or segment cannot be made.
ZelVideoServerRef ZelVideoServer_create(const std::string &name, const std::string &app);
std::string ZelVideoServer_getUuid(const ZelVideoServerRef &server);
std::string ZelVideoServer_getName(const ZelVideoServerRef &server);
// Rewrites the entry (an update for observers). A name the entry cannot hold is logged and not taken.
void ZelVideoServer_setName(const ZelVideoServerRef &server, const std::string &name);
// Whether a server of this name and application fits in an entry that readers accept (64 KB).
bool ZelVideoServer_canBeNamed(const std::string &name, const std::string &app);
// True while at least one client with a fresh heartbeat is connected.
bool ZelVideoServer_hasClients(const ZelVideoServerRef &server);
// Inside a GL block: reads level 0 of the texture (GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE, width x height)
// into the next free slot and wakes the clients. False (logged) when it cannot.
// With `changes`, what changed in the frame (platform/ZelDamage.h): a slot that holds an earlier frame
// reads only the rows changed since, and clients that hold the frame before copy only what changed.
bool ZelVideoServer_publishTexture(const ZelVideoServerRef &server, GLenum target, GLuint texture, uint32_t width,
                                   uint32_t height, const zel::damage::Damage *changes = nullptr);
// The rectangles (pixels, rows bottom first) in which the newest frame differs from the frame with that
// number into *rects (none for the newest itself); false when that is not known: all of it may differ.
bool ZelVideoServer_getChangesSince(const ZelVideoServerRef &server, uint64_t number,
                                    std::vector<zel::damage::Rect> *rects);
// The rectangles in which the newest frame differs from the one before it (the whole frame when that is
// not known; none before the first frame, or for a frame published again unchanged).
std::vector<zel::damage::Rect> ZelVideoServer_getLatestChanges(const ZelVideoServerRef &server);
// The newest frame once more, for an unchanged picture: it counts as a new frame (number and time renewed,
// clients woken) without reading a texture. False when there is none to repeat (nothing published yet, or
// the last publish failed).
bool ZelVideoServer_republishLatest(const ZelVideoServerRef &server);
// The server's PipeWire face (platform/video/ZelVideoPipeWire.h), which takes the frames PipeWire's
// consumers read; nullptr when the process has no PipeWire loop.
ZelVideoPipeWireRef ZelVideoServer_getPipeWire(const ZelVideoServerRef &server);
// Frames written into the ring so far.
uint64_t ZelVideoServer_getFrameCount(const ZelVideoServerRef &server);
// Frames dropped because shared memory had no room for their slot's surface (logged once per run of them;
// the next frame tries again).
uint64_t ZelVideoServer_getDroppedFrameCount(const ZelVideoServerRef &server);
// Withdraws the entry and the segment (a retire for observers). Later calls do nothing.
void ZelVideoServer_stop(const ZelVideoServerRef &server);

// ---- Clients ----------------------------------------------------------------------------------------

struct ZelVideoClient;
using ZelVideoClientRef = std::shared_ptr<ZelVideoClient>;

// A received frame in a pooled GL_TEXTURE_RECTANGLE texture (internal format GL_RGBA) of the shared
// context, rows bottom first as the server's texture had them.
struct ZelVideoFrame {
  GLuint texture = 0;
  uint32_t width = 0, height = 0;
  uint64_t number = 0;       // the server's frame counter
  uint64_t publishedNs = 0;  // ZelVideo_now() when the server finished writing it
};

// Connects to the server with that identifier: maps and checks its segment, claims a client record and
// starts the receive thread, which calls `newFrame` with the client for every new frame (from that thread).
// A client's frames are those published after it connected: a frame left in the ring from before (when
// the server last had clients, maybe seconds ago) is never delivered or read. A server that publishes
// an unchanged frame again gives it a new number. nullptr (logged when the segment fails its checks)
// when the server is not there. The client lives until it is stopped.
using ZelVideoFrameHandler = std::function<void(const ZelVideoClientRef &client)>;
ZelVideoClientRef ZelVideoClient_create(const std::string &uuid, ZelVideoFrameHandler newFrame);
// The server as the directory now describes it (the last description seen once it is gone).
ZelVideoServerInfo ZelVideoClient_getServerInfo(const ZelVideoClientRef &client);
// Inside a GL block: the newest frame uploaded into a new texture; false when there is none (published
// since the client connected) or it was overwritten while being read. The caller gives the frame back with ZelVideoFrame_release.
bool ZelVideoClient_copyFrame(const ZelVideoClientRef &client, ZelGlContextRef context, ZelVideoFrame *frame);
void ZelVideoFrame_release(const ZelVideoFrame &frame);
// Without GL: the newest frame's BGRA pixels (rows bottom first, width * 4 bytes each) into `pixels`.
bool ZelVideoClient_readPixels(const ZelVideoClientRef &client, std::vector<uint8_t> &pixels, ZelVideoFrame *frame);
// ZelVideoClient_readPixels into `pixels` that hold frame number `held` (0: none) of this server: only the
// rows that changed since are copied when the server tells them, and the others are left. The rows copied
// ([*firstRow, *endRow), bottom first) go to the pointers when given. After a failure `pixels` hold no
// whole frame.
bool ZelVideoClient_readChangedPixels(const ZelVideoClientRef &client, std::vector<uint8_t> &pixels, uint64_t held,
                                      ZelVideoFrame *frame, uint32_t *firstRow = nullptr, uint32_t *endRow = nullptr);
// True once the server's segment (or a PipeWire source's buffer memory) was cut short by another process
// (logged once): no frame comes from this client any more, and the stream is lost although the server may
// still be listed.
bool ZelVideoClient_isCut(const ZelVideoClientRef &client);
// True once a PipeWire source's stream ended for good (its node or PipeWire gone, its format refused, the
// link failed, its memory cut short), said once in the log: no frame comes from this client any more,
// though the node may still be listed.
bool ZelVideoClient_hasEnded(const ZelVideoClientRef &client);
// Leaves the server and joins the receive thread: no call of `newFrame` starts after this returns (unless
// called from `newFrame` itself). Later calls do nothing.
void ZelVideoClient_stop(const ZelVideoClientRef &client);

// ---- Changes ----------------------------------------------------------------------------------------

enum class ZelVideoChange { announce, update, retire };
using ZelVideoObserver = std::function<void(ZelVideoChange change, const ZelVideoServerInfo &server)>;

// Observers run on the watcher thread, one notice at a time. The watcher runs while there are observers.
int ZelVideo_addObserver(ZelVideoObserver observer);
// After this returns (off the watcher thread) the observer is not running and is never called again.
void ZelVideo_removeObserver(int id);
