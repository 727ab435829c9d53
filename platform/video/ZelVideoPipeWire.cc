// A video server's PipeWire node on the session's daemon, its formats and its buffers.

#include "platform/video/ZelVideoPipeWire.h"

#include <libyuv.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gl/ZelGlScope.h"
#include "platform/heap/ZelHeap.h"
#include "platform/pipewire/ZelPipeWire.h"
#include "platform/video/ZelVideo.h"

namespace {

constexpr const char *kIdentifierKey = "zel.video.identifier";
constexpr size_t kNodeNameBytes = 64;
// The largest frame offered: what a camera consumer takes (libwebrtc's bound) and a UHD preset needs.
constexpr uint32_t kMaxWidth = 4096, kMaxHeight = 4096;
// Before the first frame the node offers the first preset's size.
constexpr uint32_t kFirstWidth = 1920, kFirstHeight = 1080;
constexpr uint32_t kDamageRegions = 16;
constexpr int kMostBuffers = 8;  // a node's buffers for one format, at most
// No buffer free for this long while consumers stream, or one buffer kept for kLostNs while frames find
// none free (a consumer gone with a few of them), and a consumer holds them that will not give them back:
// the node takes its buffers back. A slow consumer keeps one for a frame or two, not seconds.
constexpr uint64_t kHeldNs = 1000000000ull, kLostNs = 4 * kHeldNs;
// Taken back again and again (a consumer alive that takes every buffer it is given), each time after twice
// as long, up to this; as soon again once none was needed for kCalmNs. Each renegotiation costs every
// consumer, and PipeWire 0.3.65 renegotiating several links at once may leave one without buffers.
constexpr uint64_t kMostWaitNs = 32 * kHeldNs, kCalmNs = 64 * kHeldNs;

// The node's buffers for one format: one sealed memfd, mapped once, a frame for each (one descriptor, as
// the daemon's own buffers take). No consumer can shrink it under a write of ours, nor write it: consumers
// get a read-only descriptor, and the memory is sealed against every writable mapping but the node's own
// (a read-only descriptor alone could be reopened writable through /proc, a memfd being mode 0777).
struct BufferMemory {
  int fd = -1;
  int shared = -1;  // the descriptor consumers get
  uint8_t *data = nullptr;
  size_t frameBytes = 0, size = 0;
  int handedOut = 0;
  BufferMemory() = default;
  BufferMemory(const BufferMemory &) = delete;
  BufferMemory &operator=(const BufferMemory &) = delete;
  ~BufferMemory() {
    if (data) munmap(data, size);
    if (shared >= 0) close(shared);
    if (fd >= 0) close(fd);
  }
};

// Whether the descriptor gives no way to write the memory: no writable shared mapping of it, nor of it
// reopened read-write.
bool writes(int fd, size_t size) {
  void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m != MAP_FAILED) {
    munmap(m, size);
    return true;
  }
  char byte = 0;  // written back as it is, where a write could be made at all
  return pread(fd, &byte, 1, 0) == 1 && pwrite(fd, &byte, 1, 0) == 1;
}

bool cannotWrite(int fd, size_t size) {
  if (writes(fd, size)) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int again = open(path, O_RDWR | O_CLOEXEC);
  if (again < 0) return true;
  const bool reopenedWrites = writes(again, size);
  close(again);
  return !reopenedWrites;
}

std::shared_ptr<BufferMemory> makeBufferMemory(size_t frameBytes) {
  auto m = std::make_shared<BufferMemory>();
  m->frameBytes = frameBytes;
  m->size = frameBytes * kMostBuffers;
  m->fd = memfd_create("zel-video-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (m->fd < 0 || ftruncate(m->fd, off_t(m->size)) < 0) return nullptr;
  void *data = mmap(nullptr, m->size, PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0);
  if (data == MAP_FAILED) return nullptr;
  m->data = static_cast<uint8_t *>(data);
  // Sealed once the node's own mapping is made: no later one writes.
  if (fcntl(m->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) < 0) return nullptr;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", m->fd);
  m->shared = open(path, O_RDONLY | O_CLOEXEC);
  if (m->shared < 0) m->shared = fcntl(m->fd, F_DUPFD_CLOEXEC, 0);  // no /proc: the seal alone stops writes
  if (m->shared < 0) return nullptr;
  if (!cannotWrite(m->shared, m->size)) {
    errno = EPERM;
    return nullptr;
  }
  return m;
}

// The formats offered, the frame's own first.
constexpr spa_video_format kFormats[] = {SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_I420,
                                         SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_UYVY,
                                         SPA_VIDEO_FORMAT_RGB};

const char *formatName(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRA: return "BGRA";
    case SPA_VIDEO_FORMAT_BGRx: return "BGRx";
    case SPA_VIDEO_FORMAT_I420: return "I420";
    case SPA_VIDEO_FORMAT_NV12: return "NV12";
    case SPA_VIDEO_FORMAT_YUY2: return "YUY2";
    case SPA_VIDEO_FORMAT_UYVY: return "UYVY";
    case SPA_VIDEO_FORMAT_RGB: return "RGB";
    default: return "";
  }
}

bool isOffered(uint32_t format) { return *formatName(format) != '\0'; }
bool isFrameFormat(uint32_t format) { return format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_BGRx; }

// The planes of a frame in one block, laid out as GStreamer lays out a frame it is given without strides
// (and libwebrtc, which reads the first block whole, expects).
struct Layout {
  uint32_t stride[3] = {0, 0, 0};
  uint64_t offset[3] = {0, 0, 0};
  uint64_t size = 0;
};

uint32_t up4(uint64_t v) { return uint32_t((v + 3) & ~uint64_t(3)); }
uint32_t up2(uint32_t v) { return (v + 1) & ~1u; }

Layout layoutOf(uint32_t format, uint32_t w, uint32_t h) {
  Layout l;
  switch (format) {
    case SPA_VIDEO_FORMAT_I420:
      l.stride[0] = up4(w);
      l.stride[1] = l.stride[2] = up4(up2(w) / 2);
      l.offset[1] = uint64_t(l.stride[0]) * up2(h);
      l.offset[2] = l.offset[1] + uint64_t(l.stride[1]) * (up2(h) / 2);
      l.size = l.offset[2] + uint64_t(l.stride[2]) * (up2(h) / 2);
      break;
    case SPA_VIDEO_FORMAT_NV12:
      l.stride[0] = l.stride[1] = up4(w);
      l.offset[1] = uint64_t(l.stride[0]) * up2(h);
      l.size = l.offset[1] + uint64_t(l.stride[1]) * (up2(h) / 2);
      break;
    case SPA_VIDEO_FORMAT_YUY2:
    case SPA_VIDEO_FORMAT_UYVY:
      l.stride[0] = up4(uint64_t(up2(w)) * 2);
      l.size = uint64_t(l.stride[0]) * h;
      break;
    case SPA_VIDEO_FORMAT_RGB:
      l.stride[0] = up4(uint64_t(w) * 3);
      l.size = uint64_t(l.stride[0]) * h;
      break;
    default:
      l.stride[0] = w * 4;
      l.size = uint64_t(l.stride[0]) * h;
      break;
  }
  return l;
}

// BGRA rows bottom first into the format, top row first (libyuv's "ARGB" is BGRA in memory; a negative
// height reads the source from its last row).
void convert(uint32_t format, const uint8_t *src, size_t stride, uint32_t w, uint32_t h, uint8_t *dst,
             const Layout &l) {
  const int s = int(stride), W = int(w), H = -int(h);
  switch (format) {
    case SPA_VIDEO_FORMAT_I420:
      libyuv::ARGBToI420(src, s, dst, int(l.stride[0]), dst + l.offset[1], int(l.stride[1]), dst + l.offset[2],
                         int(l.stride[2]), W, H);
      break;
    case SPA_VIDEO_FORMAT_NV12:
      libyuv::ARGBToNV12(src, s, dst, int(l.stride[0]), dst + l.offset[1], int(l.stride[1]), W, H);
      break;
    case SPA_VIDEO_FORMAT_YUY2:
      libyuv::ARGBToYUY2(src, s, dst, int(l.stride[0]), W, H);
      break;
    case SPA_VIDEO_FORMAT_UYVY:
      libyuv::ARGBToUYVY(src, s, dst, int(l.stride[0]), W, H);
      break;
    case SPA_VIDEO_FORMAT_RGB:
      libyuv::ARGBToRAW(src, s, dst, int(l.stride[0]), W, H);  // RAW: R, G, B in memory
      break;
    default:
      libyuv::ARGBCopy(src, s, dst, int(l.stride[0]), W, H);
      break;
  }
}

// ---- the rows a buffer needs ------------------------------------------------------------------------

// Rows [first, end) of a frame, top first.
using Rows = std::pair<uint32_t, uint32_t>;

// What a sent frame changed against the frame sent before it: rows, or all of it.
struct FrameChange {
  uint64_t sequence = 0;
  bool whole = true;
  std::vector<Rows> rows;
};
constexpr size_t kChangesKept = 4 * kMostBuffers;

// Sorted, and overlapping or touching spans joined.
std::vector<Rows> merged(std::vector<Rows> rows) {
  std::sort(rows.begin(), rows.end());
  std::vector<Rows> out;
  for (const Rows &r : rows) {
    if (r.first >= r.second) continue;
    if (!out.empty() && r.first <= out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// The formats whose chroma has a row for two of the frame's: their spans start and end on even rows (or
// at the frame's end), as a whole conversion pairs them.
bool halvesRows(uint32_t format) { return format == SPA_VIDEO_FORMAT_I420 || format == SPA_VIDEO_FORMAT_NV12; }

std::vector<Rows> alignedRows(uint32_t format, uint32_t height, std::vector<Rows> rows) {
  if (halvesRows(format))
    for (Rows &r : rows) r = {r.first & ~1u, std::min(height, up2(r.second))};
  return merged(std::move(rows));
}

// The changed rectangles of a frame (origin bottom-left) as its rows top first; none given: all of it.
FrameChange changeOf(const ZelVideoRect *changed, size_t count, uint32_t width, uint32_t height) {
  FrameChange c;
  if (!changed || count == 0) return c;
  c.whole = false;
  for (size_t i = 0; i < count; ++i) {
    const ZelVideoRect &r = changed[i];
    if (r.x >= width || r.y >= height || r.width == 0 || r.height == 0) continue;
    const uint32_t h = std::min(r.height, height - r.y);
    c.rows.push_back({height - r.y - h, height - r.y});
  }
  c.rows = merged(std::move(c.rows));
  return c;
}

// Rows [r.first, r.second) of a frame (top first; aligned as alignedRows() gives them) into their place in
// the buffer: `src` holds those rows alone, bottom first, `stride` bytes apart. Each row converts as it
// does in a whole frame.
void convertRows(uint32_t format, const uint8_t *src, size_t stride, uint32_t w, Rows r, uint8_t *dst,
                 const Layout &l) {
  Layout at = l;
  const uint64_t shift = uint64_t(r.first) * l.stride[0];
  for (int plane = 1; plane <= 2; ++plane)
    if (l.offset[plane]) at.offset[plane] = l.offset[plane] + uint64_t(r.first / 2) * l.stride[plane] - shift;
  convert(format, src, stride, w, r.second - r.first, dst + shift, at);
}

// The same rows of one buffer copied from another of the same format.
void copyRows(uint32_t format, const Layout &l, Rows r, const uint8_t *from, uint8_t *to) {
  const size_t at = size_t(r.first) * l.stride[0];
  memcpy(to + at, from + at, size_t(r.second - r.first) * l.stride[0]);
  if (!halvesRows(format)) return;
  for (int plane = 1; plane <= 2; ++plane) {
    if (!l.offset[plane]) continue;
    const size_t c = l.offset[plane] + size_t(r.first / 2) * l.stride[plane];
    memcpy(to + c, from + c, size_t((r.second + 1) / 2 - r.first / 2) * l.stride[plane]);
  }
}

uint64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// Whether the GL can hand rows back top first (Mesa's pack inversion), asked once inside a GL block.
bool canReadTopFirst() {
  static const bool can = [] {
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
      const char *e = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
      if (e && strcmp(e, "GL_MESA_pack_invert") == 0) return true;
    }
    return false;
  }();
  return can;
}

// The session's state as the lines told it: each change said once for the process, by the first face
// that hears of it (under the loop lock).
enum class Told { nothing, absent, up, lost };
Told told = Told::nothing;
// The state is said only once the run is up (its first frame published): a start that fails says its own
// error alone. Until then the line it would say waits here (under the loop lock).
std::atomic<bool> runUp{false};
std::string pendingLine;

void sayLine(std::string line) {
  if (runUp.load())
    ZEL_LOG("%s", line.c_str());
  else
    pendingLine = std::move(line);
}

std::string printed(const char *format, const std::string &a, const std::string &b = "") {
  char line[1024];
  snprintf(line, sizeof line, format, a.c_str(), b.c_str());
  return line;
}

// A link of the daemon's from the node to a consumer's, watched for its state (loop lock).
struct LinkWatch {
  ZelVideoPipeWire *face = nullptr;
  uint32_t id = 0, input = 0;  // the link, the consumer's node
  pw_proxy *proxy = nullptr;
  spa_hook listener{};
  bool told = false;
  // The state the daemon last told (it tells paused, active and error alone) and when.
  pw_link_state state = PW_LINK_STATE_INIT;
  uint64_t changedNs = 0;
  LinkWatch() = default;
  LinkWatch(const LinkWatch &) = delete;
  LinkWatch &operator=(const LinkWatch &) = delete;
  ~LinkWatch() {
    if (!proxy) return;
    spa_hook_remove(&listener);
    pw_proxy_destroy(proxy);
  }
};

}  // namespace

struct ZelVideoPipeWire {
  // Under the loop lock: the node and what it says.
  std::string uuid, name, app;
  int watch = 0;
  pw_stream *stream = nullptr;
  spa_hook listener{};
  // The daemon's nodes by id, with their names and serials: a node of our name made before ours is said
  // once (consumers that pick a node by name, target-object, would get either).
  pw_registry *registry = nullptr;
  spa_hook registryListener{};
  std::map<uint32_t, std::pair<std::string, uint64_t>> namedNodes;
  std::string toldSameName;  // the node name it was said for
  // Every link's ends by id (output node, input node), and the links from this node watched: one that
  // fails (a consumer whose Buffers params or formats the node cannot meet) is said once.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> linkEnds;
  std::map<uint32_t, std::unique_ptr<LinkWatch>> links;
  // After the node made its links negotiate again (a take-back, a new size): when, the last link state
  // told since, and how often the format was offered again for a link PipeWire left without buffers.
  spa_source *settleTimer = nullptr;
  uint64_t renegotiatedNs = 0, linkToldNs = 0;
  int reoffers = 0;
  bool stopped = false;
  uint32_t offeredWidth = kFirstWidth, offeredHeight = kFirstHeight;
  double rate = 60;  // frames a second offered: the publishing rate, as measured when a size is offered
  bool narrowed = false;  // only the consumers' format offered (while they hold it)

  // Innermost (taken under the loop lock, never held while taking it): what a publish may use.
  std::mutex mutex;
  pw_stream *live = nullptr;  // the stream while its buffers may be dequeued
  bool streaming = false;
  uint32_t format = 0, width = 0, height = 0;
  Layout layout;
  int buffers = 0;
  const void *lastData = nullptr;  // the last buffer sent, while it holds its frame
  // A buffer of the node's own memory given back still holds the frame it went out with (consumers cannot
  // write it): the sequence of that frame for each, and what each frame sent since changed, so that only
  // those rows are read back into it.
  std::vector<std::pair<pw_buffer *, uint64_t>> contents;
  std::deque<FrameChange> changes;  // the latest frames', oldest first
  uint64_t held = 0;                  // what the buffer dequeued last holds (0: nothing known)
  uint64_t sequence = 0, sent = 0, dropped = 0;
  uint32_t nodeId = 0;
  std::vector<uint8_t> scratch;  // a frame read back for a conversion
  // The node's buffers in memory of its own: a consumer keeps a frame it holds past a renegotiation
  // (GStreamer's pipewiresrc wraps a memfd by its descriptor, but a daemon's shared block by a mapping
  // that goes with the buffers).
  std::vector<std::pair<pw_buffer *, std::shared_ptr<BufferMemory>>> memory;
  std::shared_ptr<BufferMemory> filling;  // the memory the next buffers take frames of
  bool toldBufferKind = false;
  // A link made while the node offered its first size before any frame's (the first preset's): frames of
  // another size wait until one of its size comes or the frames keep another size a while, and are then
  // fitted into it. It keeps its size as any link does: a consumer that negotiated it may not follow
  // another (GStreamer 1.22's pipewiresrc keeps its caps and garbles the frames, a browser's link fails),
  // and on a busy machine the run's frames before its first capture (the caption's own size) can hold a
  // while (under `mutex`; the offer's state under the loop lock).
  bool linkedAtPlaceholder = false;
  bool placeholderOffered = true;
  uint64_t lastPublishNs = 0;
  double interval = 0;  // the smoothed time between frames, seconds
  // The consumers' rate (0: every frame) and when the next frame is due for it.
  uint32_t rateNum = 0, rateDenom = 1;
  uint64_t dueNs = 0;
  std::vector<uint8_t> fitted;  // a frame of another size fitted into the negotiated one
  uint32_t fittedFrom[2] = {0, 0};

  // The frames' size, told by every publish (and ZelVideoPipeWire_frameSize): offered once no consumer
  // holds the node's format. A new size counts once the frames have kept it a while (under `mutex`: the
  // size seen and since when), so that a passing frame (the first of a run, before its preset's size) is
  // not what a consumer links at and then keeps.
  std::atomic<uint32_t> frameWidth{0}, frameHeight{0};
  uint32_t seenWidth = 0, seenHeight = 0;
  uint64_t seenSinceNs = 0;
  // The buffers out (sent, not given back yet) and since when: one kept past kHeldNs while a frame finds
  // none free is held by a consumer stalled, stopped, or gone without giving it back.
  std::vector<std::pair<pw_buffer *, uint64_t>> out;
  uint64_t starvedSinceNs = 0;  // no buffer free since (0: one was at the last frame)
  uint64_t tookBackNs = 0, takeBackWaitNs = kHeldNs;
  std::atomic<bool> takeBack{false};  // asked of the loop by a publish
  // When the buffers were last taken back: the links then negotiate the format they hold again, passing
  // through no format, which is no consumer leaving (under `mutex`).
  uint64_t takingBackSinceNs = 0;
  std::atomic<bool> offerDue{false};  // the frames' size waits for the take-back's renegotiation to end

  std::atomic<bool> wants{false};

  void updateWants() { wants.store(live && streaming && format && buffers > 0); }  // under `mutex`

  ZelVideoPipeWire() = default;
  ZelVideoPipeWire(const ZelVideoPipeWire &) = delete;
  ZelVideoPipeWire &operator=(const ZelVideoPipeWire &) = delete;
  ~ZelVideoPipeWire();
};

namespace {

using Face = ZelVideoPipeWire;

// ---- lines ------------------------------------------------------------------------------------------

void sayState(Face *f, ZelPipeWireSession state, const std::string &why) {
  if (state == ZelPipeWireSession::absent && told == Told::nothing) {
    told = Told::absent;
    sayLine(printed("Video server \"%s\": no PipeWire on this session: only zel-video sees the frames.", f->name));
  } else if (state == ZelPipeWireSession::lost && told == Told::up) {
    told = Told::lost;
    sayLine(printed("Warning: Video server \"%s\": PipeWire went away (%s): only zel-video sees the frames until it "
                    "is back.",
                    f->name, why));
  } else if (state == ZelPipeWireSession::up) {
    // Back before the run was up: nothing was said, nothing to take back.
    if (!runUp.load())
      pendingLine.clear();
    else if (told == Told::absent || told == Told::lost)
      ZEL_LOG("Video server \"%s\": PipeWire is there: the server is a PipeWire camera again.", f->name.c_str());
    told = Told::up;
  }
}

// The run is up: the state line that waited for it is said now.
void sayRunUp() {
  if (runUp.load()) return;
  ZelPipeWireLock lock;
  if (runUp.exchange(true)) return;
  if (!pendingLine.empty()) ZEL_LOG("%s", pendingLine.c_str());
  pendingLine.clear();
}

// ---- what the buffers hold (under `mutex`) ----------------------------------------------------------

void forgetContents(Face *f) {
  f->contents.clear();
  f->changes.clear();
  f->held = 0;
}

// What a buffer just dequeued holds, taken out of the record: a buffer written by no one who tells it
// again is then one whose content nobody knows.
void takeContent(Face *f, pw_buffer *b) {
  f->held = 0;
  auto c = std::find_if(f->contents.begin(), f->contents.end(), [b](const auto &c) { return c.first == b; });
  if (c == f->contents.end()) return;
  f->held = c->second;
  f->contents.erase(c);
}

// The rows the buffer just dequeued needs for the frame about to be sent, which changed `now` against the
// last one: those changed since the frame it holds. False for all of them: a buffer fresh, of a peer's
// memory, or holding a frame older than the record; a frame changed whole.
bool rowsSince(Face *f, const FrameChange &now, std::vector<Rows> *rows) {
  if (now.whole || !f->held || f->held > f->sequence || f->changes.empty()) return false;
  std::vector<Rows> all = now.rows;
  if (f->held < f->sequence) {
    const uint64_t oldest = f->changes.front().sequence;
    if (f->held + 1 < oldest || f->changes.back().sequence != f->sequence) return false;
    for (size_t i = size_t(f->held + 1 - oldest); i < f->changes.size(); ++i) {
      if (f->changes[i].whole) return false;
      all.insert(all.end(), f->changes[i].rows.begin(), f->changes[i].rows.end());
    }
  }
  *rows = alignedRows(f->format, f->height, std::move(all));
  return true;
}

// The frame just sent into `b`, with what it changed: the buffer holds it (when its memory is the node's).
void remember(Face *f, pw_buffer *b, FrameChange change) {
  change.sequence = f->sequence;
  if (!f->changes.empty() && f->changes.back().sequence + 1 != change.sequence) f->changes.clear();
  f->changes.push_back(std::move(change));
  while (f->changes.size() > kChangesKept) f->changes.pop_front();
  auto m = std::find_if(f->memory.begin(), f->memory.end(), [b](const auto &m) { return m.first == b; });
  if (m != f->memory.end() && m->second) f->contents.emplace_back(b, f->sequence);
}

// ---- the node (loop lock) ---------------------------------------------------------------------------

// One EnumFormat per format, each fixed: a browser's camera (libwebrtc) takes no choice of formats in one.
constexpr uint32_t kFormatCount = sizeof kFormats / sizeof kFormats[0], kEnumFormatCount = 2 * kFormatCount;

// The colours of the YUV formats: libyuv's BT.601 matrix at limited range, of the screen's sRGB pixels
// (sRGB's primaries are BT.709's). A browser's camera (libwebrtc) assumes that matrix and range whatever
// it is told, so it is the one every consumer reads exactly; announcing it lets the others (GStreamer
// guesses BT.709 for HD sizes) follow.
bool isYuv(uint32_t format) {
  return format == SPA_VIDEO_FORMAT_I420 || format == SPA_VIDEO_FORMAT_NV12 || format == SPA_VIDEO_FORMAT_YUY2 ||
         format == SPA_VIDEO_FORMAT_UYVY;
}

// The slowest rate offered: a consumer reading the range's minimum as the camera's rate sees a real one.
constexpr uint32_t kSlowestRate = 1, kFastestRate = 240;

// One format at one size, at one rate (`range` false) or any of a range above 0 (that rate its default),
// with the colours of a YUV one.
const spa_pod *formatParam(spa_pod_builder *b, uint32_t id, uint32_t format, spa_rectangle size, spa_fraction rate,
                           bool range) {
  spa_fraction slowest = SPA_FRACTION(kSlowestRate, 1), fastest = SPA_FRACTION(kFastestRate, 1);
  spa_pod_frame frame;
  spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, id);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
                      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
  if (range)
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
  else
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
  if (isYuv(format))
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601),
                        SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235),
                        SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(SPA_VIDEO_TRANSFER_SRGB),
                        SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_BT709), 0);
  return static_cast<const spa_pod *>(spa_pod_builder_pop(b, &frame));
}

// Each format twice: at the frames' own rate, then with a range of rates. A browser's camera (libwebrtc)
// takes a range's minimum for the camera's rate, so the fixed one comes first for it; a consumer asking
// another rate (GStreamer's 30/1) takes the range.
void enumFormats(spa_pod_builder *b, Face *f, const spa_pod *(&params)[kEnumFormatCount]) {
  spa_rectangle size = SPA_RECTANGLE(f->offeredWidth, f->offeredHeight);
  const uint32_t fps = uint32_t(std::clamp(std::lround(f->rate), long(kSlowestRate), long(kFastestRate)));
  for (uint32_t i = 0; i < kFormatCount; ++i) {
    params[2 * i] = formatParam(b, SPA_PARAM_EnumFormat, kFormats[i], size, SPA_FRACTION(fps, 1), false);
    params[2 * i + 1] = formatParam(b, SPA_PARAM_EnumFormat, kFormats[i], size, SPA_FRACTION(fps, 1), true);
  }
  f->narrowed = false;
}

// While consumers hold a format, only that one (its size, its rate): a link negotiating again (as a
// take-back makes every link do) gets what it had, whichever consumers are left. The count of params.
uint32_t heldFormats(spa_pod_builder *b, Face *f, const spa_pod *(&params)[kEnumFormatCount]) {
  uint32_t format = 0;
  spa_rectangle size{};
  spa_fraction rate{};
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    format = f->format;
    size = SPA_RECTANGLE(f->width, f->height);
    rate = SPA_FRACTION(f->rateNum, f->rateDenom);
  }
  if (!format || !rate.num) {
    enumFormats(b, f, params);
    return kEnumFormatCount;
  }
  params[0] = formatParam(b, SPA_PARAM_EnumFormat, format, size, rate, false);
  f->narrowed = true;
  return 1;
}

// The rate a format names: frames go out at most that often (0/1, or none: every frame).
void takeRate(Face *f, spa_fraction rate) {
  const bool usable = rate.num > 0 && rate.denom > 0 && rate.num / rate.denom <= kFastestRate;
  f->rateNum = usable ? rate.num : 0;
  f->rateDenom = usable ? rate.denom : 1;
  f->dueNs = 0;
}

void offer(Face *f, uint32_t width, uint32_t height);
void checkSameName(Face *f);
void watchLinks(Face *f);
void watchSettling(Face *f);

// How long a take-back's renegotiation may last before a link still without a format counts as gone.
constexpr uint64_t kTakingBackNs = 3000000000;

// Once no consumer holds the node's format, the newest frame's size is offered to the next one.
void offerFrameSize(Face *f) {
  uint32_t width = f->frameWidth.load(), height = f->frameHeight.load();
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    // Not while a take-back's links negotiate again: offered by a frame after, should no consumer stream
    // by then.
    const bool renegotiating = f->takingBackSinceNs && monotonicNs() - f->takingBackSinceNs < kTakingBackNs;
    f->offerDue.store(!f->streaming && width && height && renegotiating);
    if (f->streaming || !width || !height || renegotiating) return;
  }
  offer(f, width, height);
}

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *) {
  auto *f = static_cast<Face *>(data);
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->streaming = state == PW_STREAM_STATE_STREAMING;
    if (f->live) f->nodeId = pw_stream_get_node_id(f->live);
    if (f->nodeId == SPA_ID_INVALID) f->nodeId = 0;
    f->updateWants();
  }
  offerFrameSize(f);
  checkSameName(f);
  watchLinks(f);
}

void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
  auto *f = static_cast<Face *>(data);
  if (id != SPA_PARAM_Format || !f->stream) return;
  spa_video_info_raw raw{};
  uint32_t mediaType = 0, mediaSubtype = 0;
  const bool usable = param && spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
                      mediaType == SPA_MEDIA_TYPE_video && mediaSubtype == SPA_MEDIA_SUBTYPE_raw &&
                      spa_format_video_raw_parse(param, &raw) >= 0 && isOffered(raw.format) && raw.size.width >= 1 &&
                      raw.size.height >= 1 && raw.size.width <= kMaxWidth && raw.size.height <= kMaxHeight;
  Layout layout;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    takeRate(f, usable ? raw.framerate : spa_fraction{0, 1});
    if (usable) f->takingBackSinceNs = 0;
    // The format it has already (told again as another consumer links, or as a take-back renegotiates):
    // its buffers stay as they are, and the link is what it was.
    if (usable && f->format == raw.format && f->width == raw.size.width && f->height == raw.size.height) return;
    f->linkedAtPlaceholder = usable && f->placeholderOffered && !f->frameWidth.load();
    f->format = usable ? raw.format : 0;
    f->width = usable ? raw.size.width : 0;
    f->height = usable ? raw.size.height : 0;
    f->layout = layout = usable ? layoutOf(raw.format, raw.size.width, raw.size.height) : Layout();
    f->lastData = nullptr;
    forgetContents(f);
    f->updateWants();
  }
  if (!usable) return;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[3];
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, kMostBuffers),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(int32_t(layout.size)),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int32_t(layout.stride[0])), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
  params[2] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(int32_t(sizeof(spa_meta_region) * kDamageRegions), int32_t(sizeof(spa_meta_region)),
                               int32_t(sizeof(spa_meta_region) * kDamageRegions))));
  pw_stream_update_params(f->stream, params, 3);
}

// A frame of the format's memory (made at the first buffer) for each buffer PipeWire asks the node to
// give memory (its data then holds the kinds it may have, no pointer of use); a buffer that came with
// memory of a peer's is taken as it is. One left without any is marked so, and stays out of the way.
void onAddBuffer(void *data, pw_buffer *b) {
  auto *f = static_cast<Face *>(data);
  std::lock_guard<std::mutex> lock(f->mutex);
  spa_buffer *buffer = b->buffer;
  spa_data *d = buffer->n_datas >= 1 ? &buffer->datas[0] : nullptr;
  const bool toMake = d && (d->type & (1u << SPA_DATA_MemFd)) && f->layout.size > 0;
  if (d && !toMake && (d->type == SPA_DATA_MemPtr || d->type == SPA_DATA_MemFd) && d->data &&
      d->maxsize >= f->layout.size) {
    f->memory.emplace_back(b, nullptr);
    ++f->buffers;
    f->updateWants();
    return;
  }
  if (d) {
    d->data = nullptr;
    d->maxsize = 0;
  }
  if (!toMake) {
    if (!f->toldBufferKind)
      ZEL_LOG("Warning: Video server \"%s\": PipeWire asked for a buffer it cannot have (%u blocks, kinds %#x, "
              "%llu bytes a frame): a consumer may get no frames until it links again.",
              f->name.c_str(), buffer->n_datas, d ? d->type : 0u, static_cast<unsigned long long>(f->layout.size));
    f->toldBufferKind = true;
    return;
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t frameBytes = size_t((f->layout.size + page - 1) / page * page);
  if (!f->filling || f->filling->frameBytes != frameBytes || f->filling->handedOut == kMostBuffers)
    f->filling = makeBufferMemory(frameBytes);
  if (!f->filling) {
    ZEL_LOG("Warning: Video server \"%s\": no memory for PipeWire's buffers: %s", f->name.c_str(), strerror(errno));
    return;
  }
  const size_t at = frameBytes * size_t(f->filling->handedOut++);
  d->type = SPA_DATA_MemFd;
  d->flags = SPA_DATA_FLAG_READABLE;
  d->fd = f->filling->shared;
  d->mapoffset = uint32_t(at);
  d->maxsize = uint32_t(frameBytes);
  d->data = f->filling->data + at;
  f->memory.emplace_back(b, f->filling);
  ++f->buffers;
  f->updateWants();
}

void onRemoveBuffer(void *data, pw_buffer *b) {
  auto *f = static_cast<Face *>(data);
  std::lock_guard<std::mutex> lock(f->mutex);
  auto m = std::find_if(f->memory.begin(), f->memory.end(), [b](const auto &m) { return m.first == b; });
  if (m == f->memory.end()) return;  // one that got no memory
  if (f->lastData == b->buffer->datas[0].data) f->lastData = nullptr;
  std::erase_if(f->contents, [b](const auto &c) { return c.first == b; });
  std::erase_if(f->out, [b](const auto &o) { return o.first == b; });
  // The node's memory goes with its last buffer.
  if (m->second && m->second == f->filling && m->second.use_count() == 2) f->filling.reset();
  f->memory.erase(m);
  --f->buffers;
  f->updateWants();
}

const pw_stream_events streamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.param_changed = onParamChanged;
  e.add_buffer = onAddBuffer;
  e.remove_buffer = onRemoveBuffer;
  return e;
}();

// ---- another node of the same name (loop lock) -------------------------------------------------------

constexpr size_t kMostNodesWatched = 4096;  // the daemon's nodes remembered for names, at most

void checkSameName(Face *f) {
  uint32_t ours = 0;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    ours = f->nodeId;
  }
  const std::string name = ZelVideoPipeWire_nodeName(f->name);
  auto mine = f->namedNodes.find(ours);
  if (!ours || mine == f->namedNodes.end() || f->toldSameName == name) return;
  for (const auto &[id, node] : f->namedNodes)
    if (id != ours && node.first == name && node.second < mine->second.second) {
      f->toldSameName = name;
      ZEL_LOG("Warning: Video server \"%s\": another PipeWire node is named \"%s\" (made before this one): a consumer "
              "that picks the node by that name (target-object) may get either.",
              f->name.c_str(), name.c_str());
      return;
    }
}

// ---- the node's links (loop lock) --------------------------------------------------------------------

constexpr size_t kMostLinksWatched = 256;  // links from the node watched at once, at most
constexpr size_t kMostErrorBytes = 256;    // of the daemon's reason, said

void onLinkInfo(void *data, const pw_link_info *info) {
  auto *w = static_cast<LinkWatch *>(data);
  if (!info) return;
  if (info->change_mask & PW_LINK_CHANGE_MASK_STATE) {
    w->state = info->state;
    w->changedNs = w->face->linkToldNs = monotonicNs();
  }
  if (info->state != PW_LINK_STATE_ERROR || w->told) return;
  w->told = true;
  Face *f = w->face;
  auto node = f->namedNodes.find(w->input);
  const std::string consumer = node != f->namedNodes.end() ? node->second.first : "";
  const std::string why = info->error ? std::string(info->error, strnlen(info->error, kMostErrorBytes)) : "";
  ZEL_LOG("Warning: Video server \"%s\": the consumer \"%s\" (PipeWire node %u) gets no frames: its link failed "
          "(%s); it asks for what the node cannot give (its formats or its buffers).",
          f->name.c_str(), ZelVideo_printable(consumer).c_str(), w->input,
          why.empty() ? "no reason given" : ZelVideo_printable(why).c_str());
}

const pw_link_events linkEvents = [] {
  pw_link_events e{};
  e.version = PW_VERSION_LINK_EVENTS;
  e.info = onLinkInfo;
  return e;
}();

// The links from the node not watched yet are watched.
void watchLinks(Face *f) {
  uint32_t ours = 0;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    ours = f->nodeId;
  }
  if (!ours || !f->registry) return;
  for (const auto &[id, ends] : f->linkEnds) {
    if (ends.first != ours || f->links.count(id) || f->links.size() >= kMostLinksWatched) continue;
    auto *proxy = static_cast<pw_proxy *>(pw_registry_bind(f->registry, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
    if (!proxy) continue;
    auto w = std::make_unique<LinkWatch>();
    w->face = f;
    w->id = id;
    w->input = ends.second;
    w->proxy = proxy;
    pw_link_add_listener(reinterpret_cast<pw_link *>(proxy), &w->listener, &linkEvents, w.get());
    f->links[id] = std::move(w);
  }
}

// PipeWire 0.3.65 renegotiating several links at once may leave one without buffers: the link that makes
// the node's new buffers, taken out of the graph while the node gives them, goes on "active" with none
// given to its consumer, which then gets no frame again (the daemon tells a link's paused, active and
// error states alone). A link that got its buffers is told paused last (it was already in the graph);
// one told active last after the renegotiation is that link. The format is then offered again, at most
// kMostReoffers times for one renegotiation of the node's.
constexpr uint64_t kQuietNs = 1000000000;  // no link state told for this long: the links settled
constexpr int kMostReoffers = 4;

void takeBuffersBack(Face *f);

void armSettle(Face *f, uint64_t afterNs) {
  if (!f->settleTimer) return;
  timespec value{time_t(afterNs / 1000000000ull), long(afterNs % 1000000000ull)};
  timespec none{0, 0};
  pw_loop_update_timer(pw_thread_loop_get_loop(ZelPipeWire_loop()), f->settleTimer, &value, &none, false);
}

void watchSettling(Face *f) {
  f->renegotiatedNs = f->linkToldNs = monotonicNs();
  armSettle(f, kQuietNs);
}

void onSettle(void *data, uint64_t) {
  auto *f = static_cast<Face *>(data);
  if (!f->renegotiatedNs || !f->stream) return;
  const uint64_t now = monotonicNs();
  if (now - f->linkToldNs < kQuietNs && now - f->renegotiatedNs < kTakingBackNs) {
    armSettle(f, kQuietNs - (now - f->linkToldNs));
    return;
  }
  size_t left = 0;
  for (const auto &[id, w] : f->links)
    if (w->changedNs >= f->renegotiatedNs && w->state == PW_LINK_STATE_ACTIVE) ++left;
  f->renegotiatedNs = 0;
  if (!left || f->reoffers >= kMostReoffers) return;
  ++f->reoffers;
  takeBuffersBack(f);
}

bool parseId(const char *text, uint32_t *id) {
  if (!text || !*text || strlen(text) > 10 || strspn(text, "0123456789") != strlen(text)) return false;
  const unsigned long long v = strtoull(text, nullptr, 10);
  if (v >= UINT32_MAX) return false;
  *id = uint32_t(v);
  return true;
}

void onGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props) {
  auto *f = static_cast<Face *>(data);
  if (type && props && strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    uint32_t output = 0, input = 0;
    if (f->linkEnds.size() >= kMostNodesWatched || !parseId(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE), &output) ||
        !parseId(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE), &input))
      return;
    uint32_t ours = 0;
    {
      std::lock_guard<std::mutex> lock(f->mutex);
      ours = f->nodeId;
    }
    if (ours && output != ours) return;  // another node's (before the node's id is known, any may be)
    f->linkEnds[id] = {output, input};
    watchLinks(f);
    return;
  }
  if (!type || strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
  const char *name = spa_dict_lookup(props, PW_KEY_NODE_NAME), *serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
  if (!name || !serial || f->namedNodes.size() >= kMostNodesWatched) return;
  char *end = nullptr;
  errno = 0;
  const unsigned long long number = strtoull(serial, &end, 10);
  if (errno || !end || *end || end == serial) return;
  f->namedNodes[id] = {std::string(name, strnlen(name, kNodeNameBytes + 1)), uint64_t(number)};
  checkSameName(f);
}

void onGlobalRemove(void *data, uint32_t id) {
  auto *f = static_cast<Face *>(data);
  f->namedNodes.erase(id);
  f->linkEnds.erase(id);
  f->links.erase(id);
}

const pw_registry_events registryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = onGlobal;
  e.global_remove = onGlobalRemove;
  return e;
}();

void watchNames(Face *f, ZelPipeWireCore *core) {
  f->registry = pw_core_get_registry(core->core, PW_VERSION_REGISTRY, 0);
  if (f->registry) pw_registry_add_listener(f->registry, &f->registryListener, &registryEvents, f);
}

void unwatchNames(Face *f) {
  f->links.clear();
  if (f->registry) {
    spa_hook_remove(&f->registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(f->registry));
  }
  f->registry = nullptr;
  f->namedNodes.clear();
  f->linkEnds.clear();
}

void destroyNode(Face *f) {
  if (!f->stream) return;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->live = nullptr;
    f->streaming = false;
    f->format = 0;
    f->buffers = 0;
    f->lastData = nullptr;
    forgetContents(f);
    f->out.clear();
    f->nodeId = 0;
    f->updateWants();
  }
  unwatchNames(f);
  if (f->settleTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(ZelPipeWire_loop()), f->settleTimer);
  f->settleTimer = nullptr;
  f->renegotiatedNs = 0;
  spa_hook_remove(&f->listener);
  pw_stream_destroy(f->stream);
  f->stream = nullptr;
  std::lock_guard<std::mutex> lock(f->mutex);
  f->memory.clear();
  f->filling.reset();
}

pw_properties *nodeProperties(Face *f) {
  return pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE,
                           "Video", PW_KEY_NODE_NAME, ZelVideoPipeWire_nodeName(f->name).c_str(),
                           PW_KEY_NODE_DESCRIPTION, f->name.c_str(), PW_KEY_APP_NAME, f->app.c_str(), kIdentifierKey,
                           f->uuid.c_str(), nullptr);
}

void makeNode(Face *f, ZelPipeWireCore *core) {
  if (f->stream || f->stopped || !core || !core->core) return;
  f->stream = pw_stream_new(core->core, ZelVideoPipeWire_nodeName(f->name).c_str(), nodeProperties(f));
  if (!f->stream) {
    ZEL_LOG("Warning: Video server \"%s\" could not be made a PipeWire node: %s", f->name.c_str(), strerror(errno));
    return;
  }
  pw_stream_add_listener(f->stream, &f->listener, &streamEvents, f);
  f->placeholderOffered = !f->frameWidth.load() || !f->frameHeight.load();
  if (!f->placeholderOffered) {
    f->offeredWidth = f->frameWidth.load();
    f->offeredHeight = f->frameHeight.load();
  }
  uint8_t buffer[8192];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[kEnumFormatCount];
  enumFormats(&b, f, params);
  // Its own driver: a frame goes out when it is published, not at another node's pace.
  int res = pw_stream_connect(f->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params, kEnumFormatCount);
  if (res < 0) {
    ZEL_LOG("Warning: Video server \"%s\" could not be made a PipeWire node: %s", f->name.c_str(), strerror(-res));
    spa_hook_remove(&f->listener);
    pw_stream_destroy(f->stream);
    f->stream = nullptr;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->live = f->stream;
  }
  f->settleTimer = pw_loop_add_timer(pw_thread_loop_get_loop(ZelPipeWire_loop()), onSettle, f);
  watchNames(f, core);
}

// A new size (and the rate measured so far) offered, from the loop.
void offer(Face *f, uint32_t width, uint32_t height) {
  if (!f->stream || (!f->narrowed && width == f->offeredWidth && height == f->offeredHeight)) return;
  f->offeredWidth = width;
  f->offeredHeight = height;
  f->placeholderOffered = false;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    if (f->interval > 0) f->rate = 1 / f->interval;
  }
  uint8_t buffer[8192];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[kEnumFormatCount];
  enumFormats(&b, f, params);
  pw_stream_update_params(f->stream, params, kEnumFormatCount);
  f->reoffers = 0;
  watchSettling(f);
}

// The buffers back from consumers that hold them, from the loop: the format offered again as it is, so the
// links negotiate it anew and the buffers are made again; the consumers still there take the new ones.
void takeBuffersBack(Face *f) {
  if (!f->stream) return;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->takingBackSinceNs = monotonicNs();
  }
  watchSettling(f);
  uint8_t buffer[8192];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[kEnumFormatCount];
  const uint32_t count = heldFormats(&b, f, params);
  pw_stream_update_params(f->stream, params, count);
}

// Asked by a publish that found no buffer while one was kept too long. Without any lock.
void takeBuffersBackIfAsked(Face *f) {
  if (!f->takeBack.exchange(false)) return;
  ZelPipeWireLock lock;
  f->reoffers = 0;
  takeBuffersBack(f);
}

// ---- a frame ----------------------------------------------------------------------------------------

// How long frames keep a new size before it counts.
constexpr uint64_t kSteadyNs = 1000000000;

// The frames' size; offered once it held a while, at once while no consumer holds a format. Without any
// lock.
void noteFrameSize(Face *f, uint32_t width, uint32_t height) {
  if (f->offerDue.load() && !f->wants.load()) {
    ZelPipeWireLock loop;
    offerFrameSize(f);
  }
  if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) return;
  if (f->frameWidth.load() == width && f->frameHeight.load() == height) return;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    const uint64_t now = monotonicNs();
    if (f->seenWidth != width || f->seenHeight != height) {
      f->seenWidth = width;
      f->seenHeight = height;
      f->seenSinceNs = now;
      return;
    }
    if (now - f->seenSinceNs < kSteadyNs) return;
  }
  f->frameWidth.store(width);
  f->frameHeight.store(height);
  ZelPipeWireLock loop;
  {
    // A link made before any frame: from now on frames of another size go to it fitted.
    std::lock_guard<std::mutex> lock(f->mutex);
    f->linkedAtPlaceholder = false;
  }
  if (f->offeredWidth == width && f->offeredHeight == height) f->placeholderOffered = false;
  if (f->wants.load()) return;  // the consumers' format holds; offered once they are gone
  offerFrameSize(f);
}

// Whether a frame is due at the consumers' rate: evenly spaced, each the newest published, the others
// neither read back nor converted. A frame within half a publishing interval of its time counts as on
// time, so that a rate half the publishing one takes every other frame despite the jitter (under `mutex`).
bool due(Face *f, uint64_t now) {
  if (!f->rateNum) return true;
  const uint64_t period = uint64_t(1e9 * double(f->rateDenom) / double(f->rateNum));
  const uint64_t slack = std::min<uint64_t>(period / 2, uint64_t(f->interval * 1e9 / 2));
  if (f->dueNs && now + slack < f->dueNs) return false;
  // Late by more than a period (a pause, a slow frame): the next one may catch up at once, no more, so
  // that the rate holds on a busy machine without a burst.
  f->dueNs = f->dueNs ? std::max(f->dueNs + period, now - period / 2) : now + period;
  return true;
}

// A frame published (a new one or the last again): the publishing rate measured, and whether it is due
// (under `mutex`).
bool tick(Face *f) {
  const uint64_t now = monotonicNs();
  if (f->lastPublishNs) {
    const double gap = double(now - f->lastPublishNs) / 1e9;
    if (gap < 1) f->interval = f->interval > 0 ? f->interval * 0.9 + gap * 0.1 : gap;
  }
  f->lastPublishNs = now;
  return due(f, now);
}

// Whether the frame can go now: a consumer streams and one is due at its rate. A frame of a size other
// than the negotiated one goes fitted into that (a linked consumer keeps what it negotiated until it
// unlinks). Without any lock.
bool ready(Face *f, uint32_t width, uint32_t height) {
  if (!f) return false;
  noteFrameSize(f, width, height);
  if (!f->wants.load()) return false;
  takeBuffersBackIfAsked(f);
  if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) return false;
  std::lock_guard<std::mutex> lock(f->mutex);
  // A link made before any frame waits a while for a frame of its size rather than get others fitted.
  if (f->linkedAtPlaceholder) {
    if (width != f->width || height != f->height) return false;
    f->linkedAtPlaceholder = false;
  }
  return tick(f);
}

// Where a frame of w x h lands in one of W x H as the application's "fit" resize puts it: centred, its
// aspect kept, the rest bars.
struct Fit {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

Fit fitOf(uint32_t w, uint32_t h, uint32_t W, uint32_t H) {
  const double rw = double(W) / w, rh = double(H) / h;
  Fit fit;
  if (rh > rw && H > rw * h) {
    fit.width = W;
    fit.height = std::clamp<uint32_t>(uint32_t(std::lround(rw * h)), 1, H);
    fit.y = (H - fit.height) / 2;
  } else {
    fit.height = H;
    fit.width = std::clamp<uint32_t>(uint32_t(std::lround(rh * w)), 1, W);
    fit.x = (W - fit.width) / 2;
  }
  return fit;
}

// A frame (BGRA rows bottom first) of another size than the negotiated one, fitted into that: scaled,
// never stretched or cut, in transparent black bars; rows bottom first, the negotiated width x 4 apart
// (under `mutex`).
const uint8_t *fitFrame(Face *f, const uint8_t *src, size_t stride, uint32_t w, uint32_t h) {
  const uint32_t W = f->width, H = f->height;
  const size_t bytes = size_t(W) * H * 4;
  if (f->fitted.size() != bytes || f->fittedFrom[0] != w || f->fittedFrom[1] != h) {
    f->fitted.assign(bytes, 0);  // the bars, once for each geometry
    f->fittedFrom[0] = w;
    f->fittedFrom[1] = h;
  }
  const Fit fit = fitOf(w, h, W, H);
  // Rows bottom first: the bar below the picture is the one the top-first layout puts above it.
  const uint32_t y = H - fit.height - fit.y;
  uint8_t *dst = f->fitted.data() + (size_t(y) * W + fit.x) * 4;
  libyuv::ARGBScale(src, int(stride), int(w), int(h), dst, int(W) * 4, int(fit.width), int(fit.height),
                    libyuv::kFilterBox);
  return f->fitted.data();
}

// The frame into the buffer in the negotiated format, fitted first when its size is another (under
// `mutex`). False when it was fitted (what changed in it is then the whole frame).
bool fill(Face *f, const uint8_t *src, size_t stride, uint32_t w, uint32_t h, uint8_t *out) {
  if (w == f->width && h == f->height) {
    convert(f->format, src, stride, w, h, out, f->layout);
    return true;
  }
  convert(f->format, fitFrame(f, src, stride, w, h), size_t(f->width) * 4, f->width, f->height, out, f->layout);
  return false;
}

// The buffer's metas and chunk, and its way out (under `mutex`).
void send(Face *f, pw_buffer *b, const ZelVideoRect *changed, size_t count, bool nothingChanged) {
  spa_buffer *buffer = b->buffer;
  spa_data &d = buffer->datas[0];
  d.chunk->offset = 0;
  d.chunk->size = uint32_t(f->layout.size);
  d.chunk->stride = int32_t(f->layout.stride[0]);
  d.chunk->flags = 0;
  ++f->sequence;
  if (auto *h = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    h->flags = 0;
    h->offset = 0;
    h->pts = int64_t(monotonicNs());
    h->dts_offset = 0;
    h->seq = f->sequence;
  }
  if (spa_meta *m = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
    auto *regions = static_cast<spa_meta_region *>(m->data);
    const size_t room = m->size / sizeof(spa_meta_region);
    size_t n = 0;
    auto put = [&](uint32_t x, uint32_t yTop, uint32_t w, uint32_t h) {
      regions[n].region = SPA_REGION(int32_t(x), int32_t(yTop), w, h);
      ++n;
    };
    if (nothingChanged) {
    } else if (!changed || count == 0 || count > room) {
      if (room) put(0, 0, f->width, f->height);
    } else {
      for (size_t i = 0; i < count; ++i) {
        // Clipped to the frame, turned to PipeWire's top-left origin.
        const ZelVideoRect &r = changed[i];
        if (r.x >= f->width || r.y >= f->height) continue;
        const uint32_t w = std::min(r.width, f->width - r.x), h = std::min(r.height, f->height - r.y);
        if (w && h) put(r.x, f->height - r.y - h, w, h);
      }
    }
    if (n < room) regions[n].region = SPA_REGION(0, 0, 0, 0);  // the end of the list
  }
  pw_stream_queue_buffer(f->live, b);
  pw_stream_trigger_process(f->live);
  f->out.emplace_back(b, monotonicNs());
  f->lastData = d.data;
  ++f->sent;
}

// No free buffer for this frame (under `mutex`): after kHeldNs of none, or with one out past kLostNs,
// while consumers stream, the loop is asked to take the buffers back (again only after takeBackWaitNs).
void noteStarved(Face *f) {
  const uint64_t now = monotonicNs();
  if (f->tookBackNs && now - f->tookBackNs >= kCalmNs) f->takeBackWaitNs = kHeldNs;
  if (!f->starvedSinceNs) f->starvedSinceNs = now;
  if (!f->streaming || (f->tookBackNs && now - f->tookBackNs < f->takeBackWaitNs)) return;
  const uint64_t held = now - f->starvedSinceNs >= kHeldNs ? kHeldNs : kLostNs;
  for (const auto &[b, since] : f->out)
    if (now - since >= held) {
      if (f->tookBackNs && now - f->tookBackNs < kCalmNs)
        f->takeBackWaitNs = std::min(kMostWaitNs, f->takeBackWaitNs * 2);
      f->tookBackNs = now;
      f->takeBack.store(true);
      return;
    }
}

// A buffer back (under `mutex`): the buffers going round again well after a take-back (none kept past
// kHeldNs) mean the consumer that held them is gone, and a later one is taken back as soon.
void noteFlowing(Face *f) {
  if (!f->tookBackNs || f->takeBackWaitNs == kHeldNs) return;
  const uint64_t now = monotonicNs();
  if (now - f->tookBackNs < 2 * kHeldNs) return;
  for (const auto &[b, since] : f->out)
    if (now - since >= kHeldNs) return;
  f->takeBackWaitNs = kHeldNs;
}

// A free buffer that holds a whole frame of the format, or none (counted as a dropped frame).
pw_buffer *dequeue(Face *f) {
  pw_buffer *b = pw_stream_dequeue_buffer(f->live);
  if (!b) {
    ++f->dropped;
    noteStarved(f);
    return nullptr;
  }
  // The loop clears a stream's buffers one by one and its queue after them: one already removed (its
  // memory maybe gone with it) can still come out here meanwhile. It is left untouched.
  if (std::none_of(f->memory.begin(), f->memory.end(), [b](const auto &m) { return m.first == b; })) {
    ++f->dropped;
    return nullptr;
  }
  std::erase_if(f->out, [b](const auto &o) { return o.first == b; });
  f->starvedSinceNs = 0;
  noteFlowing(f);
  // One that got no memory stays out of the way (never queued, so never dequeued again).
  if (b->buffer->n_datas < 1 || !b->buffer->datas[0].data) {
    ++f->dropped;
    return nullptr;
  }
  takeContent(f, b);
  spa_data &d = b->buffer->datas[0];
  if (d.maxsize < f->layout.size) {
    // Every field written, as for a frame: a consumer may have written any.
    d.chunk->offset = 0;
    d.chunk->size = 0;
    d.chunk->stride = int32_t(f->layout.stride[0]);
    d.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
    pw_stream_queue_buffer(f->live, b);
    ++f->dropped;
    return nullptr;
  }
  return b;
}

// Only the rows given of the texture (level 0, width x height), read back into the buffer (under `mutex`,
// inside a GL block).
void readTextureRows(Face *f, GLuint texture, uint32_t width, uint32_t height, const std::vector<Rows> &rows,
                     uint8_t *out) {
  for (const Rows &r : rows) {
    const uint32_t n = r.second - r.first;
    const GLint y = GLint(height - r.second);  // the texture's rows are bottom first
    const GLsizei bytes = GLsizei(size_t(n) * width * 4);
    if (isFrameFormat(f->format) && canReadTopFirst()) {
      zel::gl::PixelStore invert(GL_PACK_INVERT_MESA, GL_TRUE);
      glGetTextureSubImage(texture, 0, 0, y, 0, GLsizei(width), GLsizei(n), 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                           bytes, out + size_t(r.first) * f->layout.stride[0]);
    } else {
      f->scratch.resize(size_t(n) * width * 4);
      glGetTextureSubImage(texture, 0, 0, y, 0, GLsizei(width), GLsizei(n), 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                           bytes, f->scratch.data());
      convertRows(f->format, f->scratch.data(), size_t(width) * 4, width, r, out, f->layout);
    }
  }
}

}  // namespace

// A face dropped without a stop takes its node and its watch with it.
ZelVideoPipeWire::~ZelVideoPipeWire() {
  if (stopped) return;
  ZelPipeWireLock lock;
  ZelPipeWire_unwatchSession(watch);
  destroyNode(this);
}

ZelVideoPipeWireRef ZelVideoPipeWire_create(const std::string &uuid, const std::string &name, const std::string &app) {
  if (!ZelPipeWire_loop()) return nullptr;
  auto face = std::make_shared<ZelVideoPipeWire>();
  face->uuid = uuid;
  face->name = name;
  face->app = app;
  Face *f = face.get();
  ZelPipeWireLock lock;
  face->watch = ZelPipeWire_watchSession([f](ZelPipeWireSession state, ZelPipeWireCore *core, const std::string &why) {
    sayState(f, state, why);
    if (state == ZelPipeWireSession::up)
      makeNode(f, core);
    else
      destroyNode(f);
  });
  return face;
}

void ZelVideoPipeWire_setName(const ZelVideoPipeWireRef &face, const std::string &name) {
  if (!face) return;
  ZelPipeWireLock lock;
  if (face->stopped || face->name == name) return;
  face->name = name;
  if (!face->stream) return;
  const std::string nodeName = ZelVideoPipeWire_nodeName(name);
  spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, name.c_str()),
                           SPA_DICT_ITEM_INIT(PW_KEY_NODE_NAME, nodeName.c_str())};
  spa_dict dict = SPA_DICT_INIT_ARRAY(items);
  pw_stream_update_properties(face->stream, &dict);
  checkSameName(face.get());
}

void ZelVideoPipeWire_stop(const ZelVideoPipeWireRef &face) {
  if (!face) return;
  ZelPipeWireLock lock;
  if (face->stopped) return;
  face->stopped = true;
  ZelPipeWire_unwatchSession(face->watch);
  face->watch = 0;
  destroyNode(face.get());
}

bool ZelVideoPipeWire_wantsFrames(const ZelVideoPipeWireRef &face) { return face && face->wants.load(); }

void ZelVideoPipeWire_frameSize(const ZelVideoPipeWireRef &face, uint32_t width, uint32_t height) {
  if (!face) return;
  sayRunUp();
  noteFrameSize(face.get(), width, height);
}

bool ZelVideoPipeWire_publishTexture(const ZelVideoPipeWireRef &face, GLenum target, GLuint texture, uint32_t width,
                                     uint32_t height, const ZelVideoRect *changed, size_t count) {
  if (!texture || (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE)) return false;
  if (!ready(face.get(), width, height)) return false;
  Face *f = face.get();
  zel::gl::TextureBinding binding(target, texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
  if (w != GLint(width) || h != GLint(height)) return false;  // a read would run past the buffer
  std::lock_guard<std::mutex> lock(f->mutex);
  if (!f->live || !f->format) return false;
  pw_buffer *b = dequeue(f);
  if (!b) return false;
  auto *out = static_cast<uint8_t *>(b->buffer->datas[0].data);
  zel::gl::PixelTransfer store(GL_PIXEL_PACK_BUFFER, 4, 0);
  // A frame fitted into the negotiated size changes whole; one of that size, only where it changed.
  const bool same = f->width == width && f->height == height;
  FrameChange change = same ? changeOf(changed, count, width, height) : FrameChange{};
  std::vector<Rows> rows;
  bool whole = true;
  if (same && rowsSince(f, change, &rows)) {
    readTextureRows(f, texture, width, height, rows, out);
  } else if (same && isFrameFormat(f->format) && canReadTopFirst()) {
    // Straight into the buffer, top row first: the one copy of the frame.
    zel::gl::PixelStore invert(GL_PACK_INVERT_MESA, GL_TRUE);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
  } else {
    f->scratch.resize(size_t(width) * height * 4);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, f->scratch.data());
    whole = fill(f, f->scratch.data(), size_t(width) * 4, width, height, out);
  }
  send(f, b, whole ? changed : nullptr, whole ? count : 0, false);
  remember(f, b, std::move(change));
  return true;
}

bool ZelVideoPipeWire_publishPixels(const ZelVideoPipeWireRef &face, const uint8_t *pixels, size_t stride,
                                    uint32_t width, uint32_t height, const ZelVideoRect *changed, size_t count) {
  if (!pixels || stride < size_t(width) * 4 || stride > size_t(INT32_MAX)) return false;
  if (!ready(face.get(), width, height)) return false;
  Face *f = face.get();
  std::lock_guard<std::mutex> lock(f->mutex);
  if (!f->live || !f->format) return false;
  pw_buffer *b = dequeue(f);
  if (!b) return false;
  auto *out = static_cast<uint8_t *>(b->buffer->datas[0].data);
  const bool same = f->width == width && f->height == height;
  FrameChange change = same ? changeOf(changed, count, width, height) : FrameChange{};
  std::vector<Rows> rows;
  bool whole = true;
  if (same && rowsSince(f, change, &rows)) {
    for (const Rows &r : rows)
      convertRows(f->format, pixels + size_t(height - r.second) * stride, stride, width, r, out, f->layout);
  } else {
    whole = fill(f, pixels, stride, width, height, out);
  }
  send(f, b, whole ? changed : nullptr, whole ? count : 0, false);
  remember(f, b, std::move(change));
  return true;
}

bool ZelVideoPipeWire_republish(const ZelVideoPipeWireRef &face) {
  Face *f = face.get();
  if (!f || !f->wants.load()) return false;
  takeBuffersBackIfAsked(f);
  std::lock_guard<std::mutex> lock(f->mutex);
  if (!f->live || !f->format || !f->lastData) return false;
  if (!tick(f)) return true;  // not yet at the consumers' rate
  const void *last = f->lastData;
  pw_buffer *b = dequeue(f);
  if (!b) return true;  // dropped for PipeWire, as a new frame would be
  auto *out = static_cast<uint8_t *>(b->buffer->datas[0].data);
  FrameChange nothing;
  nothing.whole = false;
  std::vector<Rows> rows;
  if (out == last) {
  } else if (rowsSince(f, nothing, &rows)) {
    for (const Rows &r : rows) copyRows(f->format, f->layout, r, static_cast<const uint8_t *>(last), out);
  } else {
    memcpy(out, last, f->layout.size);
  }
  send(f, b, nullptr, 0, true);
  remember(f, b, std::move(nothing));
  return true;
}

ZelVideoPipeWireStats ZelVideoPipeWire_getStats(const ZelVideoPipeWireRef &face) {
  ZelVideoPipeWireStats s;
  if (!face) return s;
  std::lock_guard<std::mutex> lock(face->mutex);
  s.node = face->live != nullptr && face->nodeId != 0;
  s.nodeId = face->nodeId;
  s.format = formatName(face->format);
  s.width = face->width;
  s.height = face->height;
  s.sent = face->sent;
  s.dropped = face->dropped;
  return s;
}

std::string ZelVideoPipeWire_nodeName(const std::string &serverName) {
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *>(serverName.data());
  const size_t n = serverName.size();
  for (size_t i = 0; i < n && out.size() < kNodeNameBytes;) {
    const unsigned char c = p[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      out += char(c);
      ++i;
      continue;
    }
    // One character: a lead byte and the continuation bytes it announces (as many as there are).
    size_t more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
    ++i;
    while (more-- && i < n && (p[i] & 0xc0) == 0x80) ++i;
    out += '_';
  }
  return out.empty() ? "zel-video" : out;
}
