// A capture's frames from the PipeWire stream of one shared monitor.

#include <errno.h>
#include <poll.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/portal/ZelPortal.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/screencast/ZelScreenCast.h"
#include "platform/screencast/ZelScreenCastInternal.h"

namespace {

using Clock = std::chrono::steady_clock;
using Rect = ZelScreenGrabberFrame::Rect;

// A stream that has no format this long after it was connected offers none of ours; one with a format and
// no buffers this long after it has a link that failed.
constexpr auto kFormatDeadline = std::chrono::seconds(5);
// Buffers that cannot be read, and none that can, this long: the desktop's are all of that kind.
constexpr auto kUnusableDeadline = std::chrono::seconds(3);
// Unreadable buffers further apart than this are no run; a run ends the capture once it holds this many.
constexpr auto kUnusableGap = std::chrono::seconds(1);
constexpr long kUnusableRun = 6;
// The buffers asked of the desktop: the two the capture may hold, and two for the desktop to draw into.
constexpr int kBuffersLeast = 4, kBuffersWanted = 8, kBuffersMost = 16;
// The last buffer handed out is held back (see `kept`) only when the producer has this many: the capture
// then holds three at most, and the producer keeps two to draw into.
constexpr int kBuffersToKeepOne = 5;

void failRun(const std::string &line) { ZelScreenCast_failStream(line); }

// What each buffer carries beside PipeWire's own record: the flag of its mapping's cut.
struct BufferData {
  std::atomic<bool> cut{false};
};

// A field of the producer's memory, read once: the producer may change it while it is looked at.
template <class T>
T readOnce(const T &field) {
  return *static_cast<const volatile T *>(&field);
}

}  // namespace

ZelCastBufferFault ZelScreenCast_checkBuffer(uint32_t type, bool mapped, uint32_t maxsize, uint32_t chunkFlags,
                                             uint32_t chunkSize, int32_t chunkStride, uint32_t chunkOffset, int width,
                                             int height, ZelCastBufferLayout *layout) {
  if ((type != SPA_DATA_MemFd && type != SPA_DATA_MemPtr) || !mapped) return ZelCastBufferFault::Memory;
  if (chunkFlags & SPA_CHUNK_FLAG_CORRUPTED) return ZelCastBufferFault::Corrupted;
  if (chunkSize == 0 || maxsize == 0) return ZelCastBufferFault::Empty;
  if (width < 1 || height < 1) return ZelCastBufferFault::Beyond;
  const uint64_t row = uint64_t(width) * 4;
  // A stride of 0 is the producer's "packed"; so is one shorter than a row (some desktops give it in pixels,
  // or for a part of the row): the rows are the format's, packed, as PipeWire's other consumers read them.
  if (chunkStride < 0) return ZelCastBufferFault::Stride;
  const uint64_t stride = uint64_t(chunkStride) >= row ? uint64_t(chunkStride) : row;
  if (stride % 4) return ZelCastBufferFault::Stride;
  uint64_t rows, end;
  if (__builtin_mul_overflow(stride, uint64_t(height - 1), &rows) ||
      __builtin_add_overflow(rows, uint64_t(chunkOffset), &end) || __builtin_add_overflow(end, row, &end) ||
      end > maxsize)
    return ZelCastBufferFault::Beyond;
  layout->stride = stride;
  layout->offset = chunkOffset;
  return ZelCastBufferFault::None;
}

const char *ZelScreenCast_describeBufferFault(ZelCastBufferFault fault) {
  switch (fault) {
    case ZelCastBufferFault::Memory:
      return "in memory this capture does not read (DMA-BUF)";
    case ZelCastBufferFault::Corrupted:
      return "marked corrupted";
    case ZelCastBufferFault::Empty:
      return "empty";
    case ZelCastBufferFault::Stride:
      return "of a row stride that is negative or not of whole pixels";
    case ZelCastBufferFault::Beyond:
      return "of a frame reaching beyond the buffer";
    case ZelCastBufferFault::None:
      break;
  }
  return "usable";
}

bool ZelCastCore_connect(ZelCastCore *c, int fd, int timeoutMs, std::string *why) {
  return ZelPipeWireCore_connectFd(
      c, fd, timeoutMs, [] { return ZelEventLoop_hasStoppedForFault() || ZelPortal_isCancelled(); }, why);
}

// ---- a stream --------------------------------------------------------------------------------------

struct ZelScreenCastGrabber::State {
  ZelScreenCastGrabber *owner = nullptr;
  ZelCastCore *core = nullptr;
  ZelScreenCastStream cast;
  std::string name;
  pw_stream *stream = nullptr;
  spa_hook listener{};
  int watcher = 0;
  Clock::time_point connectedAt;

  // The negotiated format (loop thread writes, grabber thread reads under `mutex`).
  std::mutex mutex;
  std::condition_variable cv;
  bool formatKnown = false, rgbOrder = false;
  // Set once a format was taken, and kept when it is cleared: a link that fails clears it as it goes.
  bool formatTaken = false;
  int width = 0, height = 0;
  // The newest buffer not yet handed out, with its layout as checked for the format's size, and the one
  // out with the handler; the changed rectangles of the pending one since the last frame handed out (empty
  // with wholeChanged: everything).
  pw_buffer *pending = nullptr, *out = nullptr;
  ZelCastBufferLayout pendingLayout;
  int pendingWidth = 0, pendingHeight = 0;
  bool outDoomed = false;  // PipeWire takes the buffer back once the handler is done with it
  ZelCastBufferLayout outLayout;
  int outWidth = 0, outHeight = 0;
  // The last buffer handed out, held back from the producer while it has buffers to spare: a desktop that
  // has gone still sends no frame when a capture takes up its paused stream again (a screen switched to
  // and fro, or screens of one size reading one stream), so that capture starts with this picture.
  pw_buffer *kept = nullptr;
  ZelCastBufferLayout keptLayout;
  int keptWidth = 0, keptHeight = 0;
  std::vector<Rect> pendingChanged;
  bool wholeChanged = true;
  // The header sequence of the last buffer taken (the loop thread's): a buffer that comes after a gap
  // follows one never seen here, whose damage is lost with it.
  uint64_t lastSequence = 0;
  bool sequenceKnown = false;
  // What changed in buffers that could not be read since the last one that could (the loop thread's): the
  // next readable buffer's damage is told against them, so theirs goes with it.
  std::vector<Rect> carried;
  bool carriedWhole = false;
  std::atomic<bool> unreadableSaid{false};
  // Buffers done with, to go back on the loop thread; a buffer PipeWire removes leaves the list first, so
  // that none is queued after it is freed.
  std::vector<pw_buffer *> returning;
  // What has come since the format (for a stream that gives nothing usable): buffers added, any buffer
  // delivered, and since when every buffer delivered was unusable, and why.
  Clock::time_point formatAt;
  int buffers = 0;
  bool anyDelivered = false;
  // Buffers came once, and when the last of them went (the link that brought them gone with it).
  bool hadBuffers = false;
  Clock::time_point buffersGoneAt;
  // A run of unreadable buffers with no readable one between: when it began, the latest, how many (0: no
  // run).
  Clock::time_point unusableSince, unusableLast;
  long unusableCount = 0;
  ZelCastBufferFault unusableWhy = ZelCastBufferFault::None;
  // Set once the stream was linked to another node than the one named: nothing of it is read.
  std::atomic<bool> refused{false};

  // Set (loop lock) once the stream cannot give frames again: it failed, its node or the remote went away,
  // or it was never connected.
  bool dead = false;
  bool quietSaid = false;  // under `mutex`

  // The capture that reads the stream now (none while it is idle, with `stopping` set).
  std::thread thread;
  int wakeFd = -1;
  std::atomic<bool> stopping{false}, busy{false};
  std::atomic<bool> cutSaid{false};
  bool tearDownWhenDone = false;  // under `mutex`

  bool buffersCame() const { return buffers > 0 || anyDelivered; }  // under `mutex`

  void wake() {
    uint64_t one = 1;
    while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

namespace {

using State = ZelScreenCastGrabber::State;
void detach(State *s);
void destroyLocked(State *s);

// Streams no capture reads, by node, kept to be read again (loop lock). PipeWire sends a stream
// descriptors while it links it and after, and those that reach a stream already destroyed are lost to
// the process: a live stream is never destroyed during the run, and a screen switched to and fro reuses
// its stream. There are as many as captures of a node ever overlapped.
std::multimap<uint32_t, State *> &idleStreams() {
  static auto *streams = new std::multimap<uint32_t, State *>;
  return *streams;
}

// Hands the buffers put on `returning` (under the mutex, in the same hold that took them from `pending` or
// `out`) back to PipeWire, from a thread other than the loop's.
// Under the loop lock, so that none of them can be removed meanwhile.
void giveBackLocked(State *s) {
  std::vector<pw_buffer *> back;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    back.swap(s->returning);
  }
  for (pw_buffer *r : back)
    if (s->stream) pw_stream_queue_buffer(s->stream, r);
}

// The handler is done with the buffer out (under the mutex): it becomes the kept one while the producer
// has buffers to spare (the one kept before goes back), else it goes back. Returns whether any goes back.
bool releaseOutLocked(State *s) {
  pw_buffer *b = s->out;
  s->out = nullptr;
  s->cv.notify_all();
  if (!b || s->outDoomed) return false;
  if (b == s->kept) return false;
  auto *extra = static_cast<BufferData *>(b->user_data);
  if (s->buffers >= kBuffersToKeepOne && extra && !extra->cut.load()) {
    std::swap(b, s->kept);
    s->keptLayout = s->outLayout;
    s->keptWidth = s->outWidth;
    s->keptHeight = s->outHeight;
    if (!b) return false;
  } else if (s->kept) {
    // Fewer buffers now (renegotiated): none is held back.
    s->returning.push_back(s->kept);
    s->kept = nullptr;
  }
  s->returning.push_back(b);
  return true;
}

void giveBack(State *s) {
  pw_thread_loop_lock(s->core->loop);
  giveBackLocked(s);
  pw_thread_loop_unlock(s->core->loop);
}

std::string formatsLine(const std::string &name) {
  return "Error: The shared monitor \"" + name +
         "\" offers none of the formats BGRx, BGRA, RGBx and RGBA, so it cannot be captured.";
}

std::string wentAwayLine(const std::string &name) {
  return "Error: The stream of the shared monitor \"" + name + "\" went away, so there is no screen to capture.";
}

// The session manager makes the stream's link and the buffers come with it: a stream that had them and is
// left with none (nor a format) long after has lost its link for good.
std::string unlinkedLine(const std::string &name) {
  return "Error: The stream of the shared monitor \"" + name +
         "\" was unlinked and not linked again: PipeWire's session manager (WirePlumber), which links the streams, "
         "went away, so there is no screen to capture; have WirePlumber running in the desktop's session.";
}

std::string noBuffersLine(const std::string &name) {
  return "Error: The shared monitor \"" + name +
         "\" cannot be captured: its stream has no buffers in shared memory, the only ones this capture reads "
         "(DMA-BUF is not read).";
}

// A link into the stream's node must come from the node the desktop named (loop thread). A portal's remote
// shows its client the shared nodes and its own only, not the links: there the check of the node at the
// start and the session manager's being told not to fall back or move the stream are what hold.
void checkLink(State *s, uint32_t output, uint32_t input) {
  if (s->stopping.load() || s->refused.load() || !s->stream) return;
  const uint32_t own = pw_stream_get_node_id(s->stream);
  if (own == SPA_ID_INVALID || input != own || output == s->cast.node) return;
  s->refused.store(true);
  failRun("Error: PipeWire linked the capture of the shared monitor \"" + s->name + "\" to node " +
          std::to_string(output) + " in place of the monitor's stream (node " + std::to_string(s->cast.node) +
          "), so there is no screen to capture.");
}

void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error) {
  auto *s = static_cast<State *>(data);
  const bool ended = state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_CONNECTING;
  if (state == PW_STREAM_STATE_ERROR || ended) s->dead = true;
  if (s->stopping.load()) return;
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
    // Links made before the stream's node was known.
    auto links = s->core->links;
    for (auto &[id, ends] : links) checkLink(s, ends.first, ends.second);
  }
  if (state != PW_STREAM_STATE_ERROR && !ended) return;
  bool format, buffers;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    format = s->formatTaken;
    buffers = s->buffersCame();
  }
  // The session manager ends a stream whose link it could not make: what the link lacked says why.
  if (format && !buffers)
    failRun(noBuffersLine(s->name));
  else if (ended && !format)
    failRun(formatsLine(s->name));
  else if (state == PW_STREAM_STATE_ERROR)
    failRun("Error: The stream of the shared monitor \"" + s->name + "\" failed (" + (error ? error : "no reason") +
            "), so there is no screen to capture.");
  else
    failRun(wentAwayLine(s->name));
}

void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
  auto *s = static_cast<State *>(data);
  if (id != SPA_PARAM_Format) return;
  if (!param) {
    // The format was cleared (the node suspended while idle, or its link gone): the next one comes anew.
    std::lock_guard<std::mutex> lock(s->mutex);
    s->formatKnown = false;
    s->formatAt = s->connectedAt = Clock::now();
    return;
  }
  uint32_t mediaType = 0, mediaSubtype = 0;
  spa_video_info_raw raw{};
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &raw) < 0) {
    failRun(formatsLine(s->name));
    return;
  }
  bool rgb;
  switch (raw.format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      rgb = false;
      break;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      rgb = true;
      break;
    default:
      failRun(formatsLine(s->name));
      return;
  }
  if (!ZelScreenCast_isFrameSize(raw.size.width, raw.size.height)) {
    failRun("Error: The shared monitor \"" + s->name + "\" streams frames of " + std::to_string(raw.size.width) + "x" +
            std::to_string(raw.size.height) + ", beyond the frame bound.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->formatKnown = s->formatTaken = true;
    s->rgbOrder = rgb;
    s->width = int(raw.size.width);
    s->height = int(raw.size.height);
    s->wholeChanged = true;
    s->formatAt = Clock::now();
    s->unusableCount = 0;
    s->cv.notify_all();
  }
  // Shared memory only: DMA-BUF needs a GPU this capture does not use. The capture holds up to two buffers
  // (the newest, and the one being read; three with the kept one, where there are enough) and PipeWire hands one back only at the next buffer the desktop
  // sends: a desktop left fewer than two free ones sends nothing more (xdg-desktop-portal-wlr allocates two
  // unless asked), and its last picture never comes. A desktop that cannot give that many gives the count
  // it can (the second Buffers, which PipeWire tries after the first).
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[4];
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(kBuffersWanted, kBuffersLeast, kBuffersMost), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[2] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region) * 16), int(sizeof(spa_meta_region)),
                               int(sizeof(spa_meta_region) * 16))));
  params[3] = static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
  pw_stream_update_params(s->stream, params, 4);
}

void onAddBuffer(void *data, pw_buffer *b) {
  auto *s = static_cast<State *>(data);
  b->user_data = new BufferData;
  std::lock_guard<std::mutex> lock(s->mutex);
  ++s->buffers;
  s->hadBuffers = true;
}

void onRemoveBuffer(void *data, pw_buffer *b) {
  auto *s = static_cast<State *>(data);
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->pending == b) s->pending = nullptr;
    if (s->kept == b) s->kept = nullptr;
    if (s->out == b) {
      // The handler may be reading it right now: it goes once the handler is done.
      s->outDoomed = true;
      s->cv.wait(lock, [&] { return s->out != b; });
    }
    s->returning.erase(std::remove(s->returning.begin(), s->returning.end(), b), s->returning.end());
    if (--s->buffers == 0) s->buffersGoneAt = Clock::now();
  }
  delete static_cast<BufferData *>(b->user_data);
  b->user_data = nullptr;
}

// The buffer's damage as rectangles of the frame, added to `rects`, or false when it has none (everything
// changed).
bool damageOf(const spa_buffer *buffer, int width, int height, std::vector<Rect> *rects) {
  spa_meta *meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
  if (!meta) return false;
  spa_meta_region *r;
  spa_meta_for_each(r, meta) {
    // The producer's memory: each field once, then clipped to the frame, in 64 bits before any narrowing.
    const int32_t x = readOnce(r->region.position.x), y = readOnce(r->region.position.y);
    const uint32_t w = readOnce(r->region.size.width), h = readOnce(r->region.size.height);
    if (w == 0 || h == 0) break;  // the end of the list
    int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    int64_t x1 = std::min<int64_t>(width, int64_t(x) + w);
    int64_t y1 = std::min<int64_t>(height, int64_t(y) + h);
    if (x1 > x0 && y1 > y0) rects->push_back({int(x0), int(y0), int(x1 - x0), int(y1 - y0)});
  }
  return true;
}

void onProcess(void *data) {
  auto *s = static_cast<State *>(data);
  // The loop thread writes the format: read here without the mutex.
  const int width = s->width, height = s->height;
  // Only the newest buffer counts: older ones go back at once (late frames are dropped, not queued). What
  // changed in them changed all the same: the newest buffer's damage tells only what changed since the one
  // before it.
  pw_buffer *newest = nullptr;
  std::vector<Rect> skipped;
  bool skippedWhole = false;
  while (pw_buffer *b = pw_stream_dequeue_buffer(s->stream)) {
    if (auto *h = static_cast<spa_meta_header *>(
            spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      // The producer's memory: read once. Only a jump forward is a gap (some desktops number nothing).
      const uint64_t seq = readOnce(h->seq);
      if (s->sequenceKnown && seq > s->lastSequence + 1) skippedWhole = true;
      s->lastSequence = seq;
      s->sequenceKnown = true;
    }
    if (newest) {
      if (!damageOf(newest->buffer, width, height, &skipped)) skippedWhole = true;
      pw_stream_queue_buffer(s->stream, newest);
    }
    newest = b;
  }
  if (!newest) return;
  spa_buffer *buffer = newest->buffer;
  auto *extra = static_cast<BufferData *>(newest->user_data);
  if (s->stopping.load() || s->refused.load() || !extra || extra->cut.load()) {
    // A cut buffer was said once when it was read; it stays dropped. The next one's damage is told against
    // it, so all of that one counts as changed.
    pw_stream_queue_buffer(s->stream, newest);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->wholeChanged = true;
    return;
  }
  ZelCastBufferFault fault = ZelCastBufferFault::Memory;
  ZelCastBufferLayout layout;
  if (buffer->n_datas >= 1 && buffer->datas[0].chunk) {
    const spa_data &d = buffer->datas[0];
    const spa_chunk *chunk = d.chunk;
    fault = ZelScreenCast_checkBuffer(d.type, d.data != nullptr, d.maxsize, uint32_t(readOnce(chunk->flags)),
                                      readOnce(chunk->size), readOnce(chunk->stride), readOnce(chunk->offset), width,
                                      height, &layout);
  }
  pw_buffer *replaced = nullptr;
  if (fault != ZelCastBufferFault::None) {
    // What changed in it (and in the buffers skipped before it) shows with the next buffer that can be read.
    if (skippedWhole || !damageOf(buffer, width, height, &s->carried)) s->carriedWhole = true;
    s->carried.insert(s->carried.end(), skipped.begin(), skipped.end());
    if (s->carried.size() > size_t(ZelScreenGrabberFrame::kMaxChanged))
      s->carried.assign(1, ZelScreenGrabber_boundingBox(s->carried.data(), s->carried.data() + s->carried.size()));
    // An empty one holds no frame (PipeWire and some desktops send them between frames): nothing to say.
    if (fault != ZelCastBufferFault::Empty && !s->unreadableSaid.exchange(true))
      ZEL_LOG("Warning: A buffer of the shared monitor \"%s\" could not be read (it was %s); what changed in it "
              "shows with the next one that can be.",
              s->name.c_str(), ZelScreenCast_describeBufferFault(fault));
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->anyDelivered = true;
    if (fault != ZelCastBufferFault::None) {
      // A desktop that then goes still sends nothing more: such a buffer alone is no run of them.
      const auto now = Clock::now();
      if (s->unusableCount == 0 || now - s->unusableLast > kUnusableGap) {
        s->unusableSince = now;
        s->unusableCount = 0;
      }
      s->unusableLast = now;
      ++s->unusableCount;
      s->unusableWhy = fault;
    } else {
      s->unusableCount = 0;
      replaced = s->pending;
      if (replaced == s->kept) replaced = nullptr;  // the kept picture, not yet handed out again: it stays kept
      if (skippedWhole || s->carriedWhole) s->wholeChanged = true;
      // Once all of it has changed, a buffer's damage adds nothing.
      if (!s->wholeChanged) {
        s->pendingChanged.insert(s->pendingChanged.end(), s->carried.begin(), s->carried.end());
        s->pendingChanged.insert(s->pendingChanged.end(), skipped.begin(), skipped.end());
        if (!damageOf(buffer, width, height, &s->pendingChanged)) {
          s->wholeChanged = true;
        } else if (s->pendingChanged.size() > size_t(ZelScreenGrabberFrame::kMaxChanged)) {
          Rect box = ZelScreenGrabber_boundingBox(s->pendingChanged.data(),
                                                  s->pendingChanged.data() + s->pendingChanged.size());
          s->pendingChanged.assign(1, box);
        }
      }
      s->carried.clear();
      s->carriedWhole = false;
      s->pending = newest;
      s->pendingLayout = layout;
      s->pendingWidth = width;
      s->pendingHeight = height;
    }
  }
  if (fault != ZelCastBufferFault::None) {
    pw_stream_queue_buffer(s->stream, newest);
    return;
  }
  ZelScreenCast_streamReady();
  if (replaced) pw_stream_queue_buffer(s->stream, replaced);
  s->wake();
}

const pw_stream_events streamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.param_changed = onParamChanged;
  e.add_buffer = onAddBuffer;
  e.remove_buffer = onRemoveBuffer;
  e.process = onProcess;
  return e;
}();

// Where the crop lies in the monitor's frame, as the X grabber places it on its display (known: the
// display's record when there is one).
ZelScreenGrabberPlacement placeIn(ZelDisplayInfo display, bool known, int width, int height, const double crop[4]) {
  if (!known || display.width <= 0 || display.height <= 0) {
    display.width = width;
    display.height = height;
  }
  display.rootX = display.rootY = 0;
  display.pixelWidth = width;
  display.pixelHeight = height;
  return ZelScreenGrabber_place(display, width, height, crop[0], crop[1], crop[2], crop[3]);
}

}  // namespace

ZelScreenCastGrabber::ZelScreenCastGrabber(uint32_t displayId) : displayId_(displayId) {}

ZelScreenCastGrabber::~ZelScreenCastGrabber() {
  stop();
  if (State *s = state_) {
    // The frame out was never given back: nothing reads it any more.
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      releaseOutLocked(s);
      s->cv.notify_all();
    }
    state_ = nullptr;
    detach(s);
  }
}

void ZelScreenCastGrabber::setCropRectangle(double x, double y, double width, double height) {
  crop_[0] = x;
  crop_[1] = y;
  crop_[2] = width;
  crop_[3] = height;
}

struct ZelScreenCastGrabber::Deferred {
  std::mutex mutex;
  ZelScreenCastGrabber *owner = nullptr;  // none once the capture stopped
};

struct ZelScreenCastGrabber::Waiting {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;  // the first frame is on its way, or the capture stopped
  bool out = false;    // a tick is with the handler
  std::thread thread;
};

void ZelScreenCastGrabber::start() {
  if (state_ || deferred_ || (waiting_ && waiting_->thread.joinable())) return;
  {
    // The ticks go on until the stream hands out its first frame (its thread ends them). Set before the
    // first tick, which frameDone tells by it.
    waiting_ = std::make_shared<Waiting>();
    Waiting *waiting = waiting_.get();
    const Handler handler = handler_;
    const uint32_t displayId = displayId_;
    const double minimum = minimumFrameDuration_;
    try {
      waiting->thread = std::thread([w = waiting, handler, displayId, minimum] {
        ZelDisplayInfo display;
        const bool known = ZelDisplayProvider_get()->getDisplay(displayId, display);
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1 / ZelScreenGrabber_rate(known ? display.refreshRate : 0, minimum)));
        std::unique_lock<std::mutex> lock(w->mutex);
        for (auto due = Clock::now() + period;; due += period) {
          if (w->cv.wait_until(lock, due, [w] { return w->ended; })) return;
          if (due <= Clock::now()) due = Clock::now();
          if (w->out || !handler) continue;
          w->out = true;
          lock.unlock();
          ZelScreenGrabberFrame tick;
          tick.fromScreenCast = true;
          handler(tick);
          lock.lock();
        }
      });
    } catch (const std::system_error &) {
      // No ticks: the desktop's frames still come.
    }
  }
  bool open = false;
  if (ZelScreenCast_isSettled(&open)) {
    startNow(open);
    return;
  }
  // The desktop may ask its user for minutes: the open goes on beside the run, and the capture starts
  // once it has (the thread is left to end with it; a stop meanwhile only lets go of the capture).
  ZelScreenCast_beginStart();
  auto deferred = std::make_shared<Deferred>();
  deferred->owner = this;
  try {
    std::thread([deferred] {
      const bool open = ZelScreenCast_open();
      std::lock_guard<std::mutex> lock(deferred->mutex);
      if (deferred->owner) deferred->owner->startNow(open);
      deferred->owner = nullptr;
    }).detach();
  } catch (const std::system_error &) {
    failRun("Error: The screen cast could not be started: no thread could be made for it.");
    return;
  }
  deferred_ = std::move(deferred);
}

void ZelScreenCastGrabber::startNow(bool open) {
  if (open) startStream();
  if (state_ || !waiting_) return;
  // No stream (the screen is not shared, or a fault ended the run): no ticks either.
  std::lock_guard<std::mutex> lock(waiting_->mutex);
  waiting_->ended = true;
  waiting_->cv.notify_all();
}

void ZelScreenCastGrabber::startStream() {
  ZelCastCore *core = ZelScreenCast_core();
  ZelScreenCastStream cast;
  if (!core || !ZelScreenCast_streamFor(displayId_, &cast)) return;  // no frames
  const std::string name = ZelScreenCast_displayName(displayId_);

  pw_thread_loop_lock(core->loop);
  if (core->broken) {
    pw_thread_loop_unlock(core->loop);
    failRun("Error: The screen cast has no PipeWire behind it: " + core->brokenWhy + ".");
    return;
  }
  // Only the node the desktop named: a node that is not there is never stood in for by another (the session
  // manager would link the default video source, a camera, in its place).
  auto named = core->nodes.find(cast.node);
  if (named == core->nodes.end()) {
    pw_thread_loop_unlock(core->loop);
    failRun("Error: The desktop named PipeWire node " + std::to_string(cast.node) + " as the stream of the shared monitor \"" +
            name + "\", and there is no such node, so there is no screen to capture.");
    return;
  }
  const std::string serial = named->second;
  // An idle stream of the node, if there is one (a dead one goes).
  State *s = nullptr;
  for (auto [it, end] = idleStreams().equal_range(cast.node); it != end && !s;) {
    State *idle = it->second;
    it = idleStreams().erase(it);
    if (idle->dead)
      destroyLocked(idle);
    else
      s = idle;
  }
  const bool reused = s != nullptr;
  if (!s) {
    s = new State;
    s->core = core;
    s->cast = cast;
    s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s->watcher = core->nextWatcher++;
    core->linkWatchers[s->watcher] = [s](uint32_t output, uint32_t input) { checkLink(s, output, input); };
    core->watchers[s->watcher] = [s](uint32_t node) {
      if (node == 0 || node == s->cast.node) s->dead = true;
      if (s->stopping.load()) return;
      if (node == 0)
        failRun("Error: The screen cast's PipeWire went away (" + s->core->brokenWhy + "), so there is no screen to capture.");
      else if (node == s->cast.node)
        failRun(wentAwayLine(s->name));
    };
  }
  s->owner = this;
  s->name = name;
  s->stopping.store(false);
  s->busy.store(false);
  s->cutSaid.store(false);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->tearDownWhenDone = false;
    s->wholeChanged = true;
    // The bounds on what a stream gives count from this capture's start: an idle stream was paused.
    s->connectedAt = s->formatAt = Clock::now();
    s->unusableCount = 0;
    // A stream taken up again starts with the picture it last handed out (the desktop may send no other).
    if (reused && !s->pending && s->kept) {
      s->pending = s->kept;
      s->pendingLayout = s->keptLayout;
      s->pendingWidth = s->keptWidth;
      s->pendingHeight = s->keptHeight;
    }
  }
  state_ = s;
  if (reused) {
    pw_stream_set_active(s->stream, true);
    pw_thread_loop_unlock(core->loop);
  } else {
    pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (properties && !serial.empty()) pw_properties_set(properties, PW_KEY_TARGET_OBJECT, serial.c_str());
    s->stream = pw_stream_new(core->core, "zel-screen-capture", properties);
    if (!s->stream) {
      s->dead = true;
      pw_thread_loop_unlock(core->loop);
      failRun("Error: The stream of the shared monitor \"" + s->name + "\" could not be made.");
      return;
    }
    pw_stream_add_listener(s->stream, &s->listener, &streamEvents, s);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(1920, 1080), least = SPA_RECTANGLE(1, 1),
                  most = SPA_RECTANGLE(uint32_t(kCastMaxSide), uint32_t(kCastMaxSide));
    spa_fraction rate = SPA_FRACTION(60, 1), slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1);
    const spa_pod *params[1] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
    // The named node only, and no other should it go: the session manager neither falls back nor moves it.
    int res = pw_stream_connect(
        s->stream, PW_DIRECTION_INPUT, cast.node,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT), params,
        1);
    if (res < 0) s->dead = true;
    pw_thread_loop_unlock(core->loop);
    if (res < 0) {
      failRun("Error: The stream of the shared monitor \"" + s->name + "\" could not be connected (" +
              std::string(strerror(-res)) + ").");
      return;
    }
  }

  const Handler handler = handler_;
  const uint32_t displayId = displayId_;
  const double minimum = minimumFrameDuration_;
  double crop[4] = {crop_[0], crop_[1], crop_[2], crop_[3]};
  std::shared_ptr<Waiting> waiting = waiting_;
  s->thread = std::thread([s, handler, displayId, minimum, crop, waiting] {
    // The display's record once: a query per frame would be a round trip to the X server.
    ZelDisplayInfo display;
    const bool known = ZelDisplayProvider_get()->getDisplay(displayId, display);
    double refresh = known ? display.refreshRate : 0;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1 / ZelScreenGrabber_rate(refresh, minimum)));
    const auto shortestGap = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(minimum, 1.0 / 120)));
    auto due = Clock::now() + period;
    Clock::time_point floor = Clock::time_point::min();
    uint64_t sequence = 0;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    bool delivered = false, formatSaid = false, buffersSaid = false;
    ZelScreenGrabberFrame last;
    int lastWidth = 0, lastHeight = 0;
    for (;;) {
      if (s->stopping.load()) return;
      auto now = Clock::now();
      bool hasNew;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        hasNew = s->pending != nullptr;
        if (!s->formatKnown && !formatSaid && now - s->connectedAt > kFormatDeadline) {
          formatSaid = true;
          const bool linkFailed = s->formatTaken && !s->buffersCame();
          failRun(s->hadBuffers ? unlinkedLine(s->name) : linkFailed ? noBuffersLine(s->name) : formatsLine(s->name));
        }
        if (s->formatKnown && !buffersSaid && now - s->formatAt > kFormatDeadline) {
          if (s->buffers == 0 && s->hadBuffers) {
            if (now - s->buffersGoneAt > kFormatDeadline) {
              buffersSaid = true;
              failRun(unlinkedLine(s->name));
            }
          } else if (s->buffers == 0) {
            // The link's buffers could not be made: the desktop offers none in shared memory.
            buffersSaid = true;
            failRun(noBuffersLine(s->name));
          } else if (!s->anyDelivered && !s->quietSaid) {
            s->quietSaid = true;
            ZEL_LOG("Warning: The shared monitor \"%s\" has sent no frame yet (a still desktop may send none); its "
                    "capture waits for one.",
                    s->name.c_str());
          }
        }
        if (s->unusableCount >= kUnusableRun && !buffersSaid && now - s->unusableSince > kUnusableDeadline &&
            now - s->unusableLast <= kUnusableGap) {
          buffersSaid = true;
          failRun("Error: The shared monitor \"" + s->name + "\" cannot be captured: for " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kUnusableDeadline).count()) +
                  " s every buffer it sent was " + ZelScreenCast_describeBufferFault(s->unusableWhy) + ".");
        }
      }
      bool out = s->busy.load();
      if (waiting && !delivered && hasNew) {
        // The first frame ends the ticks once the one with the handler is back.
        std::lock_guard<std::mutex> lock(waiting->mutex);
        if (waiting->out)
          out = true;
        else
          waiting->ended = true;
        waiting->cv.notify_all();
      }
      auto at = hasNew && !out ? std::max(floor, now) : due;
      if (!out && hasNew && now >= floor) at = now;
      if (now < at || out) {
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>((out ? due : at) - now).count();
        if (wait < 0) wait = 0;
        pollfd fd{s->wakeFd, POLLIN, 0};
        timespec timeout{time_t(wait / 1000000000), long(wait % 1000000000)};
        if (ppoll(&fd, 1, &timeout, nullptr) > 0) {
          uint64_t count;
          while (read(s->wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
          }
        }
        if (out && Clock::now() >= due) {
          due += period;  // a tick while a frame is out is skipped
          if (due <= Clock::now()) due = Clock::now() + period;
        }
        continue;
      }
      ZelScreenGrabberFrame frame;
      frame.sequence = ++sequence;
      bool unusable = false;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        pw_buffer *b = s->pending;
        if (b) {
          spa_buffer *buffer = b->buffer;
          spa_data &d = buffer->datas[0];
          const int width = s->width, height = s->height;
          const ZelScreenGrabberPlacement place = placeIn(display, known, width, height, crop);
          // Checked on arrival, from one read of the chunk, for the size it came with.
          const uint64_t stride = s->pendingLayout.stride, offset = s->pendingLayout.offset;
          const bool fits = s->pendingWidth == width && s->pendingHeight == height;
          s->pending = nullptr;
          if (!fits || !place.frameWidth || !place.width) {
            // Nothing usable: the buffer goes back (below, without the mutex: the loop takes it while it
            // holds its own lock), and the frame waits for the next.
            s->pendingChanged.clear();
            s->wholeChanged = true;
            frame.sequence = --sequence;
            unusable = true;
            if (b == s->kept) s->kept = nullptr;
            s->returning.push_back(b);
          } else {
          auto *pixels = static_cast<uint8_t *>(d.data) + offset;
          frame.width = place.frameWidth;
          frame.height = place.frameHeight;
          frame.pixels = pixels + uint64_t(place.rootY) * stride + uint64_t(place.rootX) * 4;
          frame.bytesPerRow = size_t(stride);
          frame.x = place.frameX;
          frame.y = place.frameY;
          frame.grabbedWidth = place.width;
          frame.grabbedHeight = place.height;
          frame.rgbOrder = s->rgbOrder;
          frame.fromScreenCast = true;
          if (d.type == SPA_DATA_MemFd) {
            const uintptr_t start = uintptr_t(d.data) & ~(page - 1);
            const uintptr_t end = (uintptr_t(d.data) + d.maxsize + page - 1) & ~(page - 1);
            frame.mapping = reinterpret_cast<void *>(start);
            frame.mappingLength = size_t(end - start);
            frame.cut = &static_cast<BufferData *>(b->user_data)->cut;
          }
          // The damage, moved into the crop's grabbed part.
          const bool whole = s->wholeChanged || !delivered || width != lastWidth || height != lastHeight;
          if (!whole) {
            for (const Rect &r : s->pendingChanged) {
              int x0 = std::max(r.x, place.rootX), y0 = std::max(r.y, place.rootY);
              int x1 = std::min(r.x + r.width, place.rootX + place.width);
              int y1 = std::min(r.y + r.height, place.rootY + place.height);
              if (x1 > x0 && y1 > y0 && frame.changedCount < ZelScreenGrabberFrame::kMaxChanged)
                frame.changed[frame.changedCount++] = {x0 - place.rootX, y0 - place.rootY, x1 - x0, y1 - y0};
            }
          }
          if (whole) {
            frame.changed[0] = {0, 0, place.width, place.height};
            frame.changedCount = 1;
          }
          frame.unchanged = !whole && frame.changedCount == 0;
          int top = place.height, bottom = 0;
          for (int i = 0; i < frame.changedCount; ++i) {
            top = std::min(top, frame.changed[i].y);
            bottom = std::max(bottom, frame.changed[i].y + frame.changed[i].height);
          }
          frame.changedRow = frame.changedCount ? top : 0;
          frame.changedRows = frame.changedCount ? bottom - top : 0;
          s->pendingChanged.clear();
          s->wholeChanged = false;
          s->out = b;
          s->outDoomed = false;
          s->outLayout = s->pendingLayout;
          s->outWidth = s->pendingWidth;
          s->outHeight = s->pendingHeight;
          lastWidth = width;
          lastHeight = height;
          }
        } else if (delivered) {
          // A still screen: the tick tells of it with an unchanged frame, which has no pixels of its own.
          const uint64_t seq = frame.sequence;
          frame = last;
          frame.sequence = seq;
          frame.pixels = nullptr;
          frame.mapping = nullptr;
          frame.cut = nullptr;
          frame.changedCount = frame.changedRow = frame.changedRows = 0;
          frame.unchanged = true;
          frame.repeatsLast = true;
        } else {
          frame.sequence = --sequence;
        }
      }
      if (unusable) {
        giveBack(s);
        continue;
      }
      if (!frame.width) {
        due = std::max(due + period, Clock::now());
        continue;
      }
      delivered = true;
      last = frame;
      due += period;
      if (auto t = Clock::now(); due <= t) due = t + period;
      s->busy.store(true);
      if (handler)
        handler(frame);
      else
        s->owner->frameDone();
      floor = Clock::now() + shortestGap;
    }
  });
}

namespace {

// Destroys an idle stream and its state (loop lock).
void destroyLocked(State *s) {
  s->core->watchers.erase(s->watcher);
  s->core->linkWatchers.erase(s->watcher);
  if (s->stream) pw_stream_destroy(s->stream);
  if (s->wakeFd >= 0) close(s->wakeFd);
  delete s;
}

// Ends the capture's hold on the stream (no frame is out, its thread has ended): the stream is kept for the
// next capture of its node, or destroyed with the state when it cannot give frames again.
void detach(State *s) {
  ZelCastCore *core = s->core;
  pw_thread_loop_lock(core->loop);
  s->stopping.store(true);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->pending && s->pending != s->kept) s->returning.push_back(s->pending);
    s->pending = nullptr;
    s->pendingChanged.clear();
    s->owner = nullptr;
  }
  giveBackLocked(s);
  // Kept for the next capture of the node (two that overlapped keep two).
  if (s->stream && !s->dead && !s->refused.load() && !core->broken) {
    pw_stream_set_active(s->stream, false);
    idleStreams().emplace(s->cast.node, s);
  } else {
    destroyLocked(s);
  }
  pw_thread_loop_unlock(core->loop);
}

}  // namespace

void ZelScreenCastGrabber::frameDone() {
  if (Waiting *w = waiting_.get()) {
    // A tick with no picture: the stream's first frame waits for it.
    bool tick;
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      tick = w->out;
      w->out = false;
    }
    // The stream's thread looks again at its next tick.
    if (tick) return;
  }
  State *s = state_;
  if (!s) return;
  bool back = false, cut = false;
  {
    // The buffer and its record stay while `out` holds it (onRemoveBuffer waits): read them before.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->out) {
      auto *extra = static_cast<BufferData *>(s->out->user_data);
      cut = extra && extra->cut.load();
    }
    back = releaseOutLocked(s);
  }
  if (cut && !s->cutSaid.exchange(true))
    ZEL_LOG("Warning: A buffer of the shared monitor \"%s\" was cut short while it was read; its frames are dropped.",
            s->name.c_str());
  if (back) giveBack(s);
  bool finish;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->busy.store(false);
    finish = s->tearDownWhenDone;
  }
  if (finish) {
    // The stop came while this frame was out (maybe from the frame's own queue): it ends here.
    state_ = nullptr;
    detach(s);
    return;
  }
  s->wake();
}

void ZelScreenCastGrabber::stop() {
  if (std::shared_ptr<Deferred> deferred = std::move(deferred_)) {
    // A start still waiting for the open does not start; one it has made is stopped below.
    std::lock_guard<std::mutex> lock(deferred->mutex);
    deferred->owner = nullptr;
  }
  if (Waiting *waiting = waiting_.get()) {
    // Kept to the grabber's end: a tick still with the handler comes back through frameDone.
    {
      std::lock_guard<std::mutex> lock(waiting->mutex);
      waiting->ended = true;
      waiting->cv.notify_all();
    }
    if (waiting->thread.joinable()) waiting->thread.join();
  }
  State *s = state_;
  if (!s) return;
  s->stopping.store(true);
  if (s->wakeFd >= 0) s->wake();
  if (s->thread.joinable()) s->thread.join();
  {
    // A frame still out is read on the capture's queue: its buffer stays until frameDone, which ends
    // the stream then.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->busy.load()) {
      s->tearDownWhenDone = true;
      return;
    }
  }
  state_ = nullptr;
  detach(s);
}
