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
#include <mutex>
#include <set>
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

// A stream that has no format this long after it was connected offers none of ours.
constexpr auto kFormatDeadline = std::chrono::seconds(5);

void failRun(const std::string &line) { ZelScreenCast_failStream(line); }

// What each buffer carries beside PipeWire's own record: the flag of its mapping's cut.
struct BufferData {
  std::atomic<bool> cut{false};
};

}  // namespace

// ---- the connection --------------------------------------------------------------------------------

namespace {

void onCoreDone(void *data, uint32_t id, int seq) {
  auto *c = static_cast<ZelCastCore *>(data);
  if (id == PW_ID_CORE && seq == c->pendingSync) {
    c->synced = true;
    pw_thread_loop_signal(c->loop, false);
  }
}

void breakCore(ZelCastCore *c, const std::string &why) {
  if (c->broken) return;
  c->broken = true;
  c->brokenWhy = why;
  pw_thread_loop_signal(c->loop, false);
  auto watchers = c->watchers;
  for (auto &[id, watcher] : watchers) watcher(0);
}

void onCoreError(void *data, uint32_t id, int seq, int res, const char *message) {
  auto *c = static_cast<ZelCastCore *>(data);
  if (id == PW_ID_CORE && res == -EPIPE) breakCore(c, std::string("its connection closed (") + message + ")");
}

const pw_core_events coreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = onCoreDone;
  e.error = onCoreError;
  return e;
}();

void onGlobalRemove(void *data, uint32_t id) {
  auto *c = static_cast<ZelCastCore *>(data);
  auto watchers = c->watchers;
  for (auto &[wid, watcher] : watchers) watcher(id);
}

const pw_registry_events registryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = onGlobalRemove;
  return e;
}();

}  // namespace

bool ZelCastCore_connect(ZelCastCore *c, int fd, int timeoutMs, std::string *why) {
  pw_init(nullptr, nullptr);
  c->loop = pw_thread_loop_new("zel-screencast", nullptr);
  if (!c->loop) {
    close(fd);
    *why = "its thread loop could not be made";
    return false;
  }
  c->context = pw_context_new(pw_thread_loop_get_loop(c->loop), nullptr, 0);
  if (!c->context || pw_thread_loop_start(c->loop) < 0) {
    close(fd);
    *why = "its context could not be made";
    return false;
  }
  pw_thread_loop_lock(c->loop);
  c->core = pw_context_connect_fd(c->context, fd, nullptr, 0);  // takes the descriptor
  if (!c->core) {
    *why = std::string("the remote refused the connection (") + strerror(errno) + ")";
    pw_thread_loop_unlock(c->loop);
    return false;
  }
  pw_core_add_listener(c->core, &c->coreListener, &coreEvents, c);
  c->registry = pw_core_get_registry(c->core, PW_VERSION_REGISTRY, 0);
  if (c->registry) pw_registry_add_listener(c->registry, &c->registryListener, &registryEvents, c);
  // One round trip proves there is a PipeWire daemon behind the remote.
  c->pendingSync = pw_core_sync(c->core, PW_ID_CORE, 0);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!c->synced && !c->broken && Clock::now() < deadline && !ZelEventLoop_hasStoppedForFault() &&
         !ZelPortal_isCancelled()) {
    timespec abstime;
    pw_thread_loop_get_time(c->loop, &abstime, 100 * SPA_NSEC_PER_MSEC);
    pw_thread_loop_timed_wait_full(c->loop, &abstime);
  }
  bool ok = c->synced && !c->broken;
  if (!ok) *why = c->broken ? c->brokenWhy : "nothing answered behind the remote";
  pw_thread_loop_unlock(c->loop);
  return ok;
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
  int width = 0, height = 0;
  // The newest buffer not yet handed out, and the one out with the handler; the changed rectangles of the
  // pending one since the last frame handed out (empty with wholeChanged: everything).
  pw_buffer *pending = nullptr, *out = nullptr;
  bool outDoomed = false;  // PipeWire takes the buffer back once the handler is done with it
  std::vector<Rect> pendingChanged;
  bool wholeChanged = true;
  std::set<pw_buffer *> live;  // buffers PipeWire has given and not removed (loop lock)

  std::thread thread;
  int wakeFd = -1;
  std::atomic<bool> stopping{false}, busy{false};
  std::atomic<bool> cutSaid{false};
  bool tearDownWhenDone = false;  // under `mutex`

  void wake() {
    uint64_t one = 1;
    while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

namespace {

using State = ZelScreenCastGrabber::State;
void tearDown(State *s);

void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error) {
  auto *s = static_cast<State *>(data);
  if (s->stopping.load()) return;
  if (state == PW_STREAM_STATE_ERROR)
    failRun("Error: The stream of the shared monitor \"" + s->name + "\" failed (" + (error ? error : "no reason") +
            "), so there is no screen to capture.");
  else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_CONNECTING)
    failRun("Error: The stream of the shared monitor \"" + s->name + "\" went away, so there is no screen to capture.");
}

void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
  auto *s = static_cast<State *>(data);
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  spa_video_info_raw raw{};
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &raw) < 0) {
    failRun("Error: The shared monitor \"" + s->name +
            "\" offers none of the formats BGRx, BGRA, RGBx and RGBA, so it cannot be captured.");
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
      failRun("Error: The shared monitor \"" + s->name +
              "\" offers none of the formats BGRx, BGRA, RGBx and RGBA, so it cannot be captured.");
      return;
  }
  if (!ZelScreenCast_isFrameSize(raw.size.width, raw.size.height)) {
    failRun("Error: The shared monitor \"" + s->name + "\" streams frames of " + std::to_string(raw.size.width) + "x" +
            std::to_string(raw.size.height) + ", beyond the frame bound.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->formatKnown = true;
    s->rgbOrder = rgb;
    s->width = int(raw.size.width);
    s->height = int(raw.size.height);
    s->wholeChanged = true;
    s->cv.notify_all();
  }
  ZelScreenCast_streamReady();
  // Shared memory only: DMA-BUF needs a GPU this capture does not use.
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[3];
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region) * 16), int(sizeof(spa_meta_region)),
                               int(sizeof(spa_meta_region) * 16))));
  params[2] = static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
  pw_stream_update_params(s->stream, params, 3);
}

void onAddBuffer(void *data, pw_buffer *b) {
  auto *s = static_cast<State *>(data);
  b->user_data = new BufferData;
  s->live.insert(b);
}

void onRemoveBuffer(void *data, pw_buffer *b) {
  auto *s = static_cast<State *>(data);
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->pending == b) s->pending = nullptr;
    if (s->out == b) {
      // The handler may be reading it right now: it goes once the handler is done.
      s->outDoomed = true;
      s->cv.wait(lock, [&] { return s->out != b; });
    }
  }
  s->live.erase(b);
  delete static_cast<BufferData *>(b->user_data);
  b->user_data = nullptr;
}

// The buffer's damage as rectangles of the frame, or false when it has none (everything changed).
bool damageOf(const spa_buffer *buffer, int width, int height, std::vector<Rect> *rects) {
  spa_meta *meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
  if (!meta) return false;
  std::vector<Rect> found;
  spa_meta_region *r;
  spa_meta_for_each(r, meta) {
    if (!spa_meta_region_is_valid(r)) break;
    // Outside input: clipped to the frame, in 64 bits before any narrowing.
    int64_t x0 = std::max<int64_t>(0, r->region.position.x), y0 = std::max<int64_t>(0, r->region.position.y);
    int64_t x1 = std::min<int64_t>(width, int64_t(r->region.position.x) + r->region.size.width);
    int64_t y1 = std::min<int64_t>(height, int64_t(r->region.position.y) + r->region.size.height);
    if (x1 > x0 && y1 > y0) found.push_back({int(x0), int(y0), int(x1 - x0), int(y1 - y0)});
  }
  rects->insert(rects->end(), found.begin(), found.end());
  return true;
}

void onProcess(void *data) {
  auto *s = static_cast<State *>(data);
  // Only the newest buffer counts: older ones go back at once (late frames are dropped, not queued).
  pw_buffer *newest = nullptr;
  while (pw_buffer *b = pw_stream_dequeue_buffer(s->stream)) {
    if (newest) pw_stream_queue_buffer(s->stream, newest);
    newest = b;
  }
  if (!newest) return;
  spa_buffer *buffer = newest->buffer;
  auto *extra = static_cast<BufferData *>(newest->user_data);
  bool usable = buffer->n_datas >= 1 && buffer->datas[0].data && buffer->datas[0].chunk &&
                !(buffer->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && buffer->datas[0].chunk->size > 0 &&
                (buffer->datas[0].type == SPA_DATA_MemFd || buffer->datas[0].type == SPA_DATA_MemPtr) && extra &&
                !extra->cut.load();
  if (!usable) {
    pw_stream_queue_buffer(s->stream, newest);
    return;
  }
  pw_buffer *replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->pending) {
      replaced = s->pending;
    }
    std::vector<Rect> rects;
    if (!damageOf(buffer, s->width, s->height, &rects)) s->wholeChanged = true;
    if (!s->wholeChanged) {
      s->pendingChanged.insert(s->pendingChanged.end(), rects.begin(), rects.end());
      if (s->pendingChanged.size() > size_t(ZelScreenGrabberFrame::kMaxChanged)) {
        Rect box = ZelScreenGrabber_boundingBox(s->pendingChanged.data(),
                                                s->pendingChanged.data() + s->pendingChanged.size());
        s->pendingChanged.assign(1, box);
      }
    }
    s->pending = newest;
  }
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
      s->out = nullptr;
      s->cv.notify_all();
    }
    state_ = nullptr;
    tearDown(s);
  }
}

void ZelScreenCastGrabber::setCropRectangle(double x, double y, double width, double height) {
  crop_[0] = x;
  crop_[1] = y;
  crop_[2] = width;
  crop_[3] = height;
}

void ZelScreenCastGrabber::start() {
  if (state_) return;
  ZelCastCore *core = ZelScreenCast_core();
  ZelScreenCastStream cast;
  if (!core || !ZelScreenCast_streamFor(displayId_, &cast)) return;  // no frames
  auto *s = new State;
  s->owner = this;
  s->core = core;
  s->cast = cast;
  s->name = ZelScreenCast_displayName(displayId_);
  s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_ = s;

  pw_thread_loop_lock(core->loop);
  if (core->broken) {
    pw_thread_loop_unlock(core->loop);
    failRun("Error: The screen cast has no PipeWire behind it: " + core->brokenWhy + ".");
    return;
  }
  s->watcher = core->nextWatcher++;
  core->watchers[s->watcher] = [s](uint32_t node) {
    if (s->stopping.load()) return;
    if (node == 0)
      failRun("Error: The screen cast's PipeWire went away (" + s->core->brokenWhy + "), so there is no screen to capture.");
    else if (node == s->cast.node)
      failRun("Error: The stream of the shared monitor \"" + s->name + "\" went away, so there is no screen to capture.");
  };
  s->stream = pw_stream_new(core->core, "zel-screen-capture",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!s->stream) {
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
  s->connectedAt = Clock::now();
  int res = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, cast.node,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  pw_thread_loop_unlock(core->loop);
  if (res < 0) {
    failRun("Error: The stream of the shared monitor \"" + s->name + "\" could not be connected (" +
            std::string(strerror(-res)) + ").");
    return;
  }

  const Handler handler = handler_;
  const uint32_t displayId = displayId_;
  const double minimum = minimumFrameDuration_;
  double crop[4] = {crop_[0], crop_[1], crop_[2], crop_[3]};
  s->thread = std::thread([s, handler, displayId, minimum, crop] {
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
    bool delivered = false, formatSaid = false;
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
          failRun("Error: The shared monitor \"" + s->name +
                  "\" offers none of the formats BGRx, BGRA, RGBx and RGBA, so it cannot be captured.");
        }
      }
      const bool out = s->busy.load();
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
      pw_buffer *unusable = nullptr;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        pw_buffer *b = s->pending;
        if (b) {
          spa_buffer *buffer = b->buffer;
          spa_data &d = buffer->datas[0];
          const int width = s->width, height = s->height;
          const ZelScreenGrabberPlacement place = placeIn(display, known, width, height, crop);
          // Outside input: the chunk must hold every row it says it holds.
          const uint64_t stride = uint64_t(d.chunk->stride > 0 ? d.chunk->stride : width * 4);
          const uint64_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
          const bool fits = stride >= uint64_t(width) * 4 && stride % 4 == 0 &&
                            offset + stride * uint64_t(height - 1) + uint64_t(width) * 4 <= d.maxsize;
          s->pending = nullptr;
          if (!fits || !place.frameWidth || !place.width) {
            // Nothing usable: the buffer goes back (below, without the mutex: the loop takes it while it
            // holds its own lock), and the frame waits for the next.
            s->pendingChanged.clear();
            s->wholeChanged = true;
            frame.sequence = --sequence;
            unusable = b;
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
            const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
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
        pw_thread_loop_lock(s->core->loop);
        if (s->live.count(unusable)) pw_stream_queue_buffer(s->stream, unusable);
        pw_thread_loop_unlock(s->core->loop);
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

// Destroys the stream and the state; no frame is out.
void tearDown(State *s) {
  pw_thread_loop_lock(s->core->loop);
  s->core->watchers.erase(s->watcher);
  if (s->stream) pw_stream_destroy(s->stream);
  s->stream = nullptr;
  pw_thread_loop_unlock(s->core->loop);
  if (s->wakeFd >= 0) close(s->wakeFd);
  delete s;
}

}  // namespace

void ZelScreenCastGrabber::frameDone() {
  State *s = state_;
  if (!s) return;
  pw_buffer *back = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->out && !s->outDoomed) back = s->out;
    s->out = nullptr;
    s->cv.notify_all();
  }
  if (back) {
    auto *extra = static_cast<BufferData *>(back->user_data);
    if (extra && extra->cut.load() && !s->cutSaid.exchange(true))
      ZEL_LOG("Warning: A buffer of the shared monitor \"%s\" was cut short while it was read; its frames are dropped.",
              s->name.c_str());
    pw_thread_loop_lock(s->core->loop);
    if (s->live.count(back)) pw_stream_queue_buffer(s->stream, back);
    pw_thread_loop_unlock(s->core->loop);
  }
  bool finish;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->busy.store(false);
    finish = s->tearDownWhenDone;
  }
  if (finish) {
    // The stop came while this frame was out (maybe from the frame's own queue): it ends here.
    state_ = nullptr;
    tearDown(s);
    return;
  }
  s->wake();
}

void ZelScreenCastGrabber::stop() {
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
  tearDown(s);
}
