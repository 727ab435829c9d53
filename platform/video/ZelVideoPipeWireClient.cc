// Receiving another program's PipeWire video source: a capture stream linked to that node alone, taking
// the formats video sources give (BGRA, BGRx, RGBA, RGBx, and a camera's YUY2, UYVY, NV12 and I420) in
// shared memory, each buffer's fields read once and checked, its memory touched under a guard, the newest
// frame converted to BGRA rows bottom first as the directory's servers give them. The frame handler runs
// on a thread of the receiver's own, never on PipeWire's.

#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelMappingGuard.h"
#include "platform/pipewire/ZelPipeWire.h"
#include "platform/video/ZelVideoInternal.h"
#include "platform/video/ZelVideoPipeWireSources.h"

namespace zel::video {

namespace {

template <class T>
T readOnce(const T &field) {
  return *static_cast<const volatile T *>(&field);
}

// The planes of a format: bytes per pixel of the first, and how the chroma planes follow.
enum class Layout { packed4, packed2, nv12, i420 };

bool layoutOf(uint32_t format, Layout *layout) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRA:
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_RGBA:
    case SPA_VIDEO_FORMAT_RGBx:
      *layout = Layout::packed4;
      return true;
    case SPA_VIDEO_FORMAT_YUY2:
    case SPA_VIDEO_FORMAT_UYVY:
      *layout = Layout::packed2;
      return true;
    case SPA_VIDEO_FORMAT_NV12:
      *layout = Layout::nv12;
      return true;
    case SPA_VIDEO_FORMAT_I420:
      *layout = Layout::i420;
      return true;
    default:
      return false;
  }
}

struct Plane {
  const uint8_t *data = nullptr;
  uint64_t stride = 0;
};

uint64_t roundUp4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// A plane of `rows` rows of at least `rowBytes` bytes at `offset` of a buffer of `size` bytes, checked. A
// stride of 0 is the producer's "as usual": rows of whole 4-byte words, as GStreamer lays frames out.
bool planeAt(const uint8_t *base, uint64_t size, uint64_t offset, int64_t stride, uint64_t rowBytes, uint64_t rows,
             Plane *plane) {
  if (stride < 0) return false;
  const uint64_t s = stride ? uint64_t(stride) : roundUp4(rowBytes);
  uint64_t end;
  if (s < rowBytes || __builtin_mul_overflow(s, rows - 1, &end) || __builtin_add_overflow(end, offset, &end) ||
      __builtin_add_overflow(end, rowBytes, &end) || end > size)
    return false;
  plane->data = base + offset;
  plane->stride = s;
  return true;
}

}  // namespace

struct PipeWireReceiver {
  std::string name;
  std::string shown;  // the name as it goes into a line
  uint64_t serial = 0;
  std::function<void()> newFrame;
  // Loop-lock state.
  pw_stream *stream = nullptr;
  ZelPipeWireCore *core = nullptr;
  spa_hook streamListener{};
  int sessionWatch = 0;
  uint32_t format = 0;
  int width = 0, height = 0;
  bool everStreamed = false;
  // Armed when a format is taken, until the buffers for it come: a source whose buffers this receiver's
  // bounds refuse (larger than the frame, or of a kind it does not map) leaves the stream with a format
  // and no buffers, without a word from PipeWire.
  spa_source *buffersTimer = nullptr;
  bool buffersCame = false;
  // A buffer's memory was found cut short by its owner (a touch faulted, or its descriptor is shorter than
  // the buffer says): the guards then put zero pages over it, which are never a frame. The stream ends.
  std::atomic<bool> cut{false};

  std::mutex mutex;  // the frame below and the flags
  std::condition_variable wake;
  std::vector<uint8_t> pixels;  // BGRA, rows bottom first
  ZelVideoFrame frame;
  std::vector<uint8_t> spare;  // the loop thread's, converted into
  bool ended = false, stopping = false;
  std::set<std::string> logged;
  std::thread thread;
  std::once_flag stopOnce;

  void say(const std::string &kind, const std::string &line) {
    if (logged.insert(kind).second) ZEL_LOG("%s", line.c_str());
  }

  // Loop lock: ends the stream for good (the handler's thread sees it).
  void end(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!ended && !line.empty()) say("end", line);
    ended = true;
    wake.notify_all();
  }
};

namespace {

// How long the buffers for a format may take: PipeWire agrees on them in a few round trips.
constexpr int kBuffersSeconds = 5;

void disarmBuffersTimer(PipeWireReceiver *r) {
  if (!r->buffersTimer) return;
  if (pw_thread_loop *loop = ZelPipeWire_loop()) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), r->buffersTimer);
  r->buffersTimer = nullptr;
}

void destroyStream(PipeWireReceiver *r) {
  disarmBuffersTimer(r);
  if (!r->stream) return;
  spa_hook_remove(&r->streamListener);
  pw_stream_destroy(r->stream);
  r->stream = nullptr;
  r->core = nullptr;
}

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error) {
  auto *r = static_cast<PipeWireReceiver *>(data);
  if (state == PW_STREAM_STATE_STREAMING) r->everStreamed = true;
  // The daemon gone takes the stream with it: that is what the line names.
  if ((state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) && r->core && r->core->broken)
    r->end("Error: PipeWire went away (" + r->core->brokenWhy + "); no frame comes from \"" + r->shown +
           "\" any more.");
  else if (state == PW_STREAM_STATE_ERROR)
    r->end("Error: The PipeWire stream from \"" + r->shown + "\" failed" +
           (error ? " (" + ZelVideo_printable(error) + ")" : std::string()) + "; no frame comes from it any more.");
  else if (state == PW_STREAM_STATE_UNCONNECTED && r->everStreamed)
    r->end("Error: The PipeWire stream from \"" + r->shown + "\" ended; no frame comes from it any more.");
}

// The bytes a frame of the format takes at least (rows of whole 4-byte words); a buffer of it may take
// twice that and kRowSlack more a row (strides aligned to as much as a page), and a little more at the end.
constexpr uint64_t kRowSlack = 4096, kEndSlack = 64 << 10;
// What the buffers of one stream may take together, by the frame's own size: past it, fewer buffers (two
// at the least).
constexpr uint64_t kBuffersBudget = uint64_t(512) << 20;

uint64_t frameBytes(Layout layout, uint64_t w, uint64_t h, uint64_t *rows) {
  const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (layout) {
    case Layout::packed4: return *rows = h, roundUp4(w * 4) * h;
    case Layout::packed2: return *rows = h, roundUp4(cw * 4) * h;
    case Layout::nv12: return *rows = h + ch, roundUp4(w) * h + roundUp4(cw * 2) * ch;
    case Layout::i420: return *rows = h + 2 * ch, roundUp4(w) * h + 2 * roundUp4(cw) * ch;
  }
  return *rows = 0, 0;
}

// Loop lock (the stream's own callback): the stream ends with `line`, and the link with it. Buffers of
// a byte at most are all it takes meanwhile, so that none of the refused format is made or mapped
// before the error reaches the link.
void refuse(PipeWireReceiver *r, const std::string &line, const char *why) {
  r->format = 0;
  r->end(line);
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[1] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(1, 1, 1),
      SPA_PARAM_BUFFERS_size, SPA_POD_CHOICE_RANGE_Int(1, 1, 1)))};
  pw_stream_update_params(r->stream, params, 1);
  pw_stream_set_error(r->stream, -EINVAL, "%s", why);
}

void onBuffersLate(void *data, uint64_t) {
  auto *r = static_cast<PipeWireReceiver *>(data);
  if (r->buffersCame || !r->stream) return;
  r->end("Error: The PipeWire source \"" + r->shown + "\" and this receiver agreed on no buffers for its frames of " +
         std::to_string(r->width) + "x" + std::to_string(r->height) +
         " in " + std::to_string(kBuffersSeconds) + " s (the source's are larger than such a frame takes, or of a "
         "kind this receiver does not map); no frame comes from it.");
  pw_stream_set_error(r->stream, -ENOMEM, "no buffers agreed on");
}

void onAddBuffer(void *data, pw_buffer *) {
  auto *r = static_cast<PipeWireReceiver *>(data);
  r->buffersCame = true;
}

void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
  auto *r = static_cast<PipeWireReceiver *>(data);
  if (id != SPA_PARAM_Format) return;
  r->format = 0;
  if (!param) return;  // no format any more: frames wait for the next one
  spa_video_info_raw info{};
  Layout layout;
  if (spa_format_video_raw_parse(param, &info) < 0 || !layoutOf(info.format, &layout)) {
    refuse(r, "Error: The PipeWire source \"" + r->shown +
                  "\" gives its frames in a pixel format this receiver does not take; no frame comes from it.",
           "pixel format refused");
    return;
  }
  if (!isFrameSize(info.size.width, info.size.height)) {
    refuse(r, "Error: The PipeWire source \"" + r->shown + "\" gives frames of " + std::to_string(info.size.width) +
                  "x" + std::to_string(info.size.height) + ", past the " + std::to_string(kMaxFramePixels) +
                  " pixels (and " + std::to_string(kMaxSide) +
                  " a side) a frame may have; no frame comes from it.",
           "frame size refused");
    return;
  }
  r->format = info.format;
  r->width = int(info.size.width);
  r->height = int(info.size.height);
  // The buffers this receiver maps: of the size such a frame takes, and few of them for a big frame.
  uint64_t rows = 0;
  const uint64_t least = frameBytes(layout, info.size.width, info.size.height, &rows);
  const uint64_t most = std::min<uint64_t>(2 * least + rows * kRowSlack + kEndSlack, INT32_MAX);
  const int count = int(std::clamp<uint64_t>(kBuffersBudget / least, 2, 8));
  uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[2];
  params[1] = static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(std::min(4, count), 2, count), SPA_PARAM_BUFFERS_size,
      SPA_POD_CHOICE_RANGE_Int(int(most), 1, int(most)), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  pw_stream_update_params(r->stream, params, 2);
  r->buffersCame = false;
  if (pw_thread_loop *loop = ZelPipeWire_loop()) {
    pw_loop *l = pw_thread_loop_get_loop(loop);
    if (!r->buffersTimer) r->buffersTimer = pw_loop_add_timer(l, onBuffersLate, r);
    timespec after{kBuffersSeconds, 0}, never{0, 0};
    if (r->buffersTimer) pw_loop_update_timer(l, r->buffersTimer, &after, &never, false);
  }
}

// What a buffer held.
enum class Held { frame, nothing, lie };

// Whether the descriptor behind a data still holds all the memory the data says it maps.
bool holdsItsMemory(const spa_data &d) {
  struct stat st;
  if (d.fd < 0 || fstat(int(d.fd), &st) != 0) return true;  // nothing to ask: the guard stands for it
  return uint64_t(st.st_size) >= uint64_t(d.mapoffset) + uint64_t(d.maxsize);
}

// Converts the buffer into BGRA rows bottom first (`out`, width * 4 per row). A chunk of no bytes holds
// no frame; a buffer that lies holds none either, and one whose memory was cut short sets `r->cut`.
Held convert(PipeWireReceiver *r, spa_buffer *buffer, std::vector<uint8_t> &out) {
  Layout layout;
  if (!layoutOf(r->format, &layout) || buffer->n_datas < 1) return Held::lie;
  const int w = r->width, h = r->height;
  const long page = sysconf(_SC_PAGESIZE);
  // Every data of the buffer, checked and guarded.
  struct Data {
    const uint8_t *base = nullptr;
    uint64_t size = 0, offset = 0;
    int64_t stride = 0;
  } datas[3];
  const uint32_t n = std::min<uint32_t>(buffer->n_datas, 3);
  for (uint32_t i = 0; i < n; ++i) {
    const spa_data &d = buffer->datas[i];
    if ((d.type != SPA_DATA_MemFd && d.type != SPA_DATA_MemPtr) || !d.data || !d.chunk) return Held::lie;
    const uint32_t flags = readOnce(d.chunk->flags), size = readOnce(d.chunk->size), offset = readOnce(d.chunk->offset);
    const int32_t stride = readOnce(d.chunk->stride);
    if ((flags & SPA_CHUNK_FLAG_CORRUPTED) || offset > d.maxsize || size > d.maxsize - offset) return Held::lie;
    if (size == 0) return Held::nothing;
    // The frame lies within the chunk's bytes, not merely within the buffer.
    datas[i] = {static_cast<const uint8_t *>(d.data), uint64_t(offset) + size, uint64_t(offset), int64_t(stride)};
  }
  // A descriptor's memory can be cut short by its owner at any moment: checked, then touched only under
  // guards, which catch a cut meanwhile.
  std::unique_ptr<MappingGuard> guards[3];
  for (uint32_t i = 0; i < n; ++i) {
    const spa_data &d = buffer->datas[i];
    if (d.type != SPA_DATA_MemFd) continue;
    if (!holdsItsMemory(d)) {
      r->cut = true;
      return Held::lie;
    }
    const uintptr_t start = uintptr_t(d.data) & ~uintptr_t(page - 1);
    const uintptr_t stop = (uintptr_t(d.data) + d.maxsize + page - 1) & ~uintptr_t(page - 1);
    guards[i] = std::make_unique<MappingGuard>(reinterpret_cast<void *>(start), size_t(stop - start), r->cut);
    if (!guards[i]->usable()) return Held::lie;
  }
  out.resize(size_t(w) * 4 * size_t(h));
  uint8_t *dst = out.data();
  const int dstStride = w * 4;
  const int flip = -h;  // libyuv turns a negative height into rows bottom first
  const uint64_t cw = (uint64_t(w) + 1) / 2, ch = (uint64_t(h) + 1) / 2;
  Plane y, u, v;
  bool ok = false;
  switch (layout) {
    case Layout::packed4:
    case Layout::packed2: {
      const uint64_t row = layout == Layout::packed4 ? uint64_t(w) * 4 : cw * 4;
      if (!planeAt(datas[0].base, datas[0].size, datas[0].offset, datas[0].stride, row, h, &y)) break;
      const int s = int(std::min<uint64_t>(y.stride, INT32_MAX));
      if (r->format == SPA_VIDEO_FORMAT_BGRA || r->format == SPA_VIDEO_FORMAT_BGRx)
        ok = libyuv::ARGBCopy(y.data, s, dst, dstStride, w, flip) == 0;
      else if (r->format == SPA_VIDEO_FORMAT_RGBA || r->format == SPA_VIDEO_FORMAT_RGBx)
        ok = libyuv::ABGRToARGB(y.data, s, dst, dstStride, w, flip) == 0;
      else if (r->format == SPA_VIDEO_FORMAT_YUY2)
        ok = libyuv::YUY2ToARGB(y.data, s, dst, dstStride, w, flip) == 0;
      else
        ok = libyuv::UYVYToARGB(y.data, s, dst, dstStride, w, flip) == 0;
      if (ok && (r->format == SPA_VIDEO_FORMAT_BGRx || r->format == SPA_VIDEO_FORMAT_RGBx))
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 0xff;
      break;
    }
    case Layout::nv12:
    case Layout::i420: {
      if (!planeAt(datas[0].base, datas[0].size, datas[0].offset, datas[0].stride, w, h, &y)) break;
      const bool nv12 = layout == Layout::nv12;
      // The chroma planes in datas of their own, or following the luma in the first (after its rows
      // rounded up to an even count, as the usual layout has it).
      auto chroma = [&](uint32_t index, uint64_t after, uint64_t rowBytes, uint64_t stride, Plane *plane) {
        if (n > index)
          return planeAt(datas[index].base, datas[index].size, datas[index].offset, datas[index].stride, rowBytes, ch,
                         plane);
        return planeAt(datas[0].base, datas[0].size, after, int64_t(stride), rowBytes, ch, plane);
      };
      const uint64_t lumaEnd = datas[0].offset + y.stride * (ch * 2);
      if (nv12) {
        if (!chroma(1, lumaEnd, cw * 2, y.stride, &u)) break;
        ok = libyuv::NV12ToARGB(y.data, int(y.stride), u.data, int(u.stride), dst, dstStride, w, flip) == 0;
      } else {
        const uint64_t cs = roundUp4((y.stride + 1) / 2);
        if (!chroma(1, lumaEnd, cw, cs, &u) || !chroma(2, lumaEnd + cs * ch, cw, cs, &v)) break;
        ok = libyuv::I420ToARGB(y.data, int(y.stride), u.data, int(u.stride), v.data, int(v.stride), dst, dstStride,
                                w, flip) == 0;
      }
      break;
    }
  }
  if (r->cut.load()) ok = false;
  return ok ? Held::frame : Held::lie;
}

void onProcess(void *data) {
  auto *r = static_cast<PipeWireReceiver *>(data);
  pw_buffer *newest = nullptr;
  while (pw_buffer *b = pw_stream_dequeue_buffer(r->stream)) {
    if (newest) pw_stream_queue_buffer(r->stream, newest);
    newest = b;
  }
  if (!newest) return;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->ended) {
      // Nothing of an ended stream is touched again (a cut one's memory is the guards' zero pages).
      pw_stream_queue_buffer(r->stream, newest);
      return;
    }
  }
  // No format taken (none yet, or one refused): nothing to read the buffer as.
  if (!r->format) {
    pw_stream_queue_buffer(r->stream, newest);
    return;
  }
  // Converted into the spare, then swapped in: a reader meanwhile gets the frame before.
  std::vector<uint8_t> &converted = r->spare;
  const Held held = convert(r, newest->buffer, converted);
  spa_meta_header *header =
      static_cast<spa_meta_header *>(spa_buffer_find_meta_data(newest->buffer, SPA_META_Header, sizeof *header));
  const int64_t pts = header && held == Held::frame ? readOnce(header->pts) : -1;
  pw_stream_queue_buffer(r->stream, newest);
  if (r->cut.load()) {
    // As a cut segment of the directory's servers ends its stream: nothing that comes later is a frame.
    r->end("Error: The PipeWire source \"" + r->shown +
           "\" cut its frames' memory short; no frame comes from it any more.");
    return;
  }
  if (held == Held::nothing) return;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (held == Held::lie) {
    r->say("bad", "Error: The PipeWire source \"" + r->shown +
                      "\" sent a buffer that does not hold its frame; frame dropped (logged once).");
    return;
  }
  r->pixels.swap(converted);
  r->frame.width = uint32_t(r->width);
  r->frame.height = uint32_t(r->height);
  r->frame.number += 1;
  // The producer's time when it is ours (the same monotonic clock, not from the future nor long past).
  const uint64_t now = ZelVideo_now();
  r->frame.publishedNs = pts > 0 && uint64_t(pts) <= now && now - uint64_t(pts) < 1000000000ull ? uint64_t(pts) : now;
  r->wake.notify_all();
}

const pw_stream_events streamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.param_changed = onParamChanged;
  e.add_buffer = onAddBuffer;
  e.process = onProcess;
  return e;
}();

// Loop lock.
bool connectStream(PipeWireReceiver *r, ZelPipeWireCore *core) {
  pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Camera", nullptr);
  pw_properties_set(props, PW_KEY_TARGET_OBJECT, std::to_string(r->serial).c_str());
  // Linked to that node or none: never moved to another source when it goes.
  pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
  r->core = core;
  r->stream = pw_stream_new(core->core, "zel-video receiver", props);
  if (!r->stream) return false;
  pw_stream_add_listener(r->stream, &r->streamListener, &streamEvents, r);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_rectangle least = SPA_RECTANGLE(1, 1), most = SPA_RECTANGLE(kMaxSide, kMaxSide),
                      preferred = SPA_RECTANGLE(1920, 1080);
  const spa_fraction none = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1), usual = SPA_FRACTION(60, 1);
  const spa_pod *params[1];
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_UYVY,
                             SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_I420),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &least, &most), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&usual, &none, &fastest)));
  const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(r->stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    destroyStream(r);
    return false;
  }
  return true;
}

void deliver(const std::shared_ptr<PipeWireReceiver> &r) {
  uint64_t delivered = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(r->mutex);
      r->wake.wait(lock, [&] { return r->stopping || r->ended || r->frame.number != delivered; });
      if (r->stopping || (r->ended && r->frame.number == delivered)) return;
      delivered = r->frame.number;
    }
    r->newFrame();
  }
}

}  // namespace

std::shared_ptr<PipeWireReceiver> pipeWireReceiverCreate(uint64_t serial, const std::string &name,
                                                         std::function<void()> newFrame) {
  if (!ZelPipeWire_loop()) return nullptr;
  auto r = std::make_shared<PipeWireReceiver>();
  r->name = name;
  r->shown = ZelVideo_printable(name);
  r->serial = serial;
  r->newFrame = std::move(newFrame);
  bool linked = false, tried = false;
  {
    ZelPipeWireLock lock;
    PipeWireReceiver *raw = r.get();
    r->sessionWatch = ZelPipeWire_watchSession([raw, &linked, &tried](ZelPipeWireSession state, ZelPipeWireCore *core,
                                                                     const std::string &why) {
      if (!tried) {
        // Told at once, under this lock: the state now.
        tried = true;
        linked = state == ZelPipeWireSession::up && core && connectStream(raw, core);
        return;
      }
      if (state == ZelPipeWireSession::up) return;  // a new daemon: the node is gone with the old one
      destroyStream(raw);
      raw->end("Error: PipeWire went away (" + why + "); no frame comes from \"" + raw->name + "\" any more.");
    });
    if (!linked) {
      ZelPipeWire_unwatchSession(r->sessionWatch);
      r->sessionWatch = 0;
      destroyStream(r.get());
    }
  }
  if (!linked) {
    ZEL_LOG("Error: Can't receive the PipeWire source \"%s\": %s.", r->shown.c_str(),
            tried ? "the stream to it could not be made" : "there is no PipeWire on this session");
    return nullptr;
  }
  r->thread = std::thread([r] { deliver(r); });
  return r;
}

bool pipeWireReceiverRead(PipeWireReceiver *r, std::vector<uint8_t> &pixels, ZelVideoFrame *frame) {
  std::lock_guard<std::mutex> lock(r->mutex);
  if (r->stopping || r->frame.number == 0 || r->pixels.empty()) return false;
  pixels = r->pixels;
  *frame = r->frame;
  frame->texture = 0;
  return true;
}

bool pipeWireReceiverEnded(PipeWireReceiver *r) {
  std::lock_guard<std::mutex> lock(r->mutex);
  return r->ended;
}

bool pipeWireReceiverCut(PipeWireReceiver *r) { return r->cut.load(); }

void pipeWireReceiverStop(PipeWireReceiver *r) {
  std::call_once(r->stopOnce, [r] {
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->stopping = true;
      r->wake.notify_all();
    }
    if (r->thread.joinable()) {
      if (r->thread.get_id() == std::this_thread::get_id())
        r->thread.detach();
      else
        r->thread.join();
    }
    ZelPipeWireLock lock;
    ZelPipeWire_unwatchSession(r->sessionWatch);
    destroyStream(r);
  });
}

}  // namespace zel::video
