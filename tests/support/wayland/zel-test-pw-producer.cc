// A PipeWire video source of known pixels for tests and benchmarks: the picture of a shared monitor.
//
//   zel-test-pw-producer [--name NAME] [--size WxH] [--fps N] [--top RRGGBB] [--bottom RRGGBB]
//                        [--format BGRx|BGRA|RGBx|RGBA|YUY2] [--cut-after FRAMES] [--moving] [--strip]
//                        [--stamp] [--resize-every FRAMES] [--still] [--box WxH] [--box-still]
//                        [--lie corrupted|empty|narrow|negative|beyond|dmabuf] [--frames N] [--lie-last]
//                        [--step]
//
// The top half of each frame is one colour, the bottom half another (so the orientation shows); with
// --moving a band of white steps down the frame with each frame (the damage is the whole frame; with
// --strip, which moves it too, the damage is the band's old and new rows and the stamp). Buffers are memfds
// of its own; --cut-after truncates every one of them after that many frames, as a compositor may cut its
// own. With --stamp, 32 squares of 24x24 pixels along the top left (at x = 8 + 28 i, y = 8) carry the low
// 32 bits of the frame's time in milliseconds, white for a 1, the lowest bit first. The frame's header carries its time (CLOCK_MONOTONIC) as pts.
// With --box, a box of that size and of another colour in every frame moves over the picture, and the
// damage is its old and new place (and the stamp); with --box-still it stays at one place (as typing does).
// --resize-every renegotiates the format every so many frames, between the size and half of it; --still
// sends no frame at all. --lie gives buffers no consumer can read: every chunk marked corrupted, of size 0,
// of a stride a pixel short of the width, of a negative stride, or at an offset far past the buffer's end;
// or buffers offered only as DMA-BUF; --lie pixels gives the chunk's stride in pixels, not bytes, as mutter 48
// does for some buffers. --frames sends that many frames, then none (a desktop gone still); with --lie-last
// only the last of them lies, with --lie-every N every Nth. A corrupted buffer is one whose copy failed, as
// xdg-desktop-portal-wlr sends it back: its pixels are not drawn, its damage is empty, and what changed
// in it is in the next buffer's damage. --repeat-every N sends every Nth frame again with empty damage (a
// frame where nothing changed).
// --buffers N offers N buffers by default (from 2 to 32), as xdg-desktop-portal-wlr offers 2. With --wlr it
// drives the graph as xdg-desktop-portal-wlr does: a cycle only when it has a buffer to send, so a consumer
// that holds every buffer gets none back, and a frame with no free buffer is dropped ("out of buffers").
// With --step, after its first frame it sends one more frame for each SIGUSR1 (at its next tick), so a
// test that asks for each frame gets every one, however slowly it takes them.
// Prints "node N" once its node exists, then runs until SIGTERM.

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ZelPipeWireMemfd.h"

namespace {

struct Producer {
  pw_main_loop *loop = nullptr;
  pw_stream *stream = nullptr;
  spa_hook listener{};
  spa_source *timer = nullptr;
  int width = 1920, height = 1080, fps = 60;
  uint32_t top = 0x2040c0, bottom = 0xc04020;
  spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
  long cutAfter = -1, frames = 0, resizeEvery = 0;
  int boxWidth = 0, boxHeight = 0;
  bool boxStill = false;
  int baseWidth = 0, baseHeight = 0;
  bool moving = false, strip = false, stamp = false, printed = false, cut = false, still = false, half = false;
  std::string lie;
  long maxFrames = 0, lieEvery = 0, repeatEvery = 0, buffers = 4;
  bool lieLast = false, wlr = false, outSaid = false, repeated = false, streaming = false, step = false;
  // The damage of a corrupted frame, owed to the next one.
  std::vector<spa_region> owed;
  std::vector<int> fds;
};

uint32_t pixelOf(const Producer &p, uint32_t rgb) {
  uint8_t r = rgb >> 16, g = rgb >> 8, b = rgb;
  uint8_t bytes[4];
  switch (p.format) {
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      bytes[0] = r, bytes[1] = g, bytes[2] = b;
      break;
    default:
      bytes[0] = b, bytes[1] = g, bytes[2] = r;
  }
  // The pad byte is left 0: a consumer must not read it as alpha.
  bytes[3] = (p.format == SPA_VIDEO_FORMAT_BGRA || p.format == SPA_VIDEO_FORMAT_RGBA) ? 0xff : 0;
  uint32_t v;
  memcpy(&v, bytes, 4);
  return v;
}

void onAddBuffer(void *data, pw_buffer *b) {
  auto *p = static_cast<Producer *>(data);
  spa_data &d = b->buffer->datas[0];
  const size_t size = size_t(p->width) * 4 * size_t(p->height);
  zelTestAttachMemfd(d, size, uint32_t(size), "zel-test-producer", p->fds);
}

void onRemoveBuffer(void *data, pw_buffer *b) {
  auto *p = static_cast<Producer *>(data);
  spa_data &d = b->buffer->datas[0];
  zelTestDetachMemfd(d, d.maxsize, p->fds);
}

const spa_pod *enumFormat(const Producer &p, spa_pod_builder *b, int width, int height);

// Where the box of --box is in frame `n` (inside the frame, which must be larger than it).
void boxAt(const Producer &p, long n, int *x, int *y) {
  if (p.boxStill) {
    *x = (p.width - p.boxWidth) / 3, *y = (p.height - p.boxHeight) / 2;
    return;
  }
  *x = p.width > p.boxWidth ? int(n * 13 % (p.width - p.boxWidth)) : 0;
  *y = p.height > p.boxHeight ? int(n * 7 % (p.height - p.boxHeight)) : 0;
}

// Whether frame `n` lies (with --lie).
bool liesAt(const Producer &p, long n) {
  if (p.lie.empty()) return false;
  if (p.lieLast) return n + 1 == p.maxFrames;
  if (p.lieEvery > 0) return n % p.lieEvery == p.lieEvery - 1;
  return true;
}

void sendFrame(Producer *p, pw_buffer *b);

void onProcess(void *data) {
  auto *p = static_cast<Producer *>(data);
  if (p->wlr) return;  // its frames go out from the timer
  pw_buffer *b = pw_stream_dequeue_buffer(p->stream);
  if (!b) return;
  sendFrame(p, b);
}

// Frames asked for with SIGUSR1 under --step and not sent yet.
std::atomic<int> stepsAsked{0};
static_assert(std::atomic<int>::is_always_lock_free);

void sendFrame(Producer *p, pw_buffer *b) {
  if (p->step && p->frames > 0) stepsAsked.fetch_sub(1);
  spa_buffer *buf = b->buffer;
  spa_data &d = buf->datas[0];
  const std::string lie = liesAt(*p, p->frames) ? p->lie : std::string();
  // A frame that repeats the one before (nothing changed): the same picture, with no damage.
  const bool repeat = p->repeatEvery > 0 && p->frames > 0 && p->frames % p->repeatEvery == 0 && !p->repeated;
  p->repeated = repeat;
  if (repeat) --p->frames;
  if (p->cut || lie == "corrupted") {
    // Cut: the buffer stays as short as it is now, and goes out all the same.
  } else if (d.data) {
    auto *rows = static_cast<uint8_t *>(d.data);
    const uint32_t a = pixelOf(*p, p->top), c = pixelOf(*p, p->bottom), white = pixelOf(*p, 0xffffff);
    const int band = p->moving ? int(p->frames % (p->height / 16)) * 16 : -1;
    for (int y = 0; y < p->height; ++y) {
      uint32_t v = y >= band && y < band + 16 ? white : (y < p->height / 2 ? a : c);
      auto *row = reinterpret_cast<uint32_t *>(rows + size_t(y) * size_t(p->width) * 4);
      for (int x = 0; x < p->width; ++x) row[x] = v;
    }
    if (p->boxWidth > 0 && p->boxWidth < p->width && p->boxHeight > 0 && p->boxHeight < p->height) {
      int bx, by;
      boxAt(*p, p->frames, &bx, &by);
      const uint32_t v = pixelOf(*p, uint32_t(0x3f1d7bu * uint32_t(p->frames + 1) + 0x2a5b9u) & 0xffffffu);
      for (int y = by; y < by + p->boxHeight; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(rows + size_t(y) * size_t(p->width) * 4);
        for (int x = bx; x < bx + p->boxWidth; ++x) row[x] = v;
      }
    }
    if (p->stamp && p->width >= 8 + 28 * 32 && p->height >= 40) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint32_t ms = uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
      const uint32_t black = pixelOf(*p, 0);
      for (int bit = 0; bit < 32; ++bit)
        for (int y = 8; y < 32; ++y) {
          auto *row = reinterpret_cast<uint32_t *>(rows + size_t(y) * size_t(p->width) * 4);
          for (int x = 8 + 28 * bit; x < 32 + 28 * bit; ++x) row[x] = (ms >> bit & 1) ? white : black;
        }
    }
  }
  d.chunk->offset = 0;
  d.chunk->stride = p->width * 4;
  d.chunk->size = uint32_t(size_t(p->width) * 4 * size_t(p->height));
  d.chunk->flags = SPA_CHUNK_FLAG_NONE;
  if (lie == "corrupted") d.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
  else if (lie == "empty") d.chunk->size = 0;
  else if (lie == "narrow") d.chunk->stride = p->width * 4 - 4;
  else if (lie == "unaligned") d.chunk->stride = p->width * 4 + 2;
  else if (lie == "pixels") d.chunk->stride = p->width;
  else if (lie == "negative") d.chunk->stride = -p->width * 4;
  else if (lie == "beyond") d.chunk->offset = 0xfffffff0u;
  if (auto *h = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    h->pts = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    h->flags = 0;
    h->seq = uint64_t(p->frames);
    h->dts_offset = 0;
  }
  if (spa_meta *m = spa_buffer_find_meta(buf, SPA_META_VideoDamage)) {
    auto *r = static_cast<spa_meta_region *>(m->data);
    size_t room = m->size / sizeof(spa_meta_region);
    size_t n = 0;
    bool whole = false;
    if (!p->owed.empty() && p->owed.size() + 4 <= room) {
      for (const spa_region &o : p->owed) r[n++].region = o;
    } else if (!p->owed.empty() && room >= 1) {
      r[n++].region = SPA_REGION(0, 0, uint32_t(p->width), uint32_t(p->height));
      whole = true;
    }
    p->owed.clear();
    if (repeat || whole) {
      // Nothing changed: no region.
    } else if (p->boxWidth > 0 && p->boxWidth < p->width && p->boxHeight > 0 && p->boxHeight < p->height && room >= n + 3) {
      int x0, y0, x1, y1;
      boxAt(*p, p->frames > 0 ? p->frames - 1 : 0, &x0, &y0);
      boxAt(*p, p->frames, &x1, &y1);
      r[n++].region = SPA_REGION(x0, y0, uint32_t(p->boxWidth), uint32_t(p->boxHeight));
      r[n++].region = SPA_REGION(x1, y1, uint32_t(p->boxWidth), uint32_t(p->boxHeight));
      if (p->stamp) r[n++].region = SPA_REGION(8, 8, uint32_t(28 * 32), 24u);
    } else if (p->strip && room >= n + 4) {
      const int rows = p->height / 16 * 16, band = int(p->frames % (p->height / 16)) * 16;
      r[n++].region = SPA_REGION(0, (band + rows - 16) % rows, uint32_t(p->width), 16u);
      r[n++].region = SPA_REGION(0, band, uint32_t(p->width), 16u);
      if (p->stamp) r[n++].region = SPA_REGION(8, 8, uint32_t(28 * 32), 24u);
    } else if (room >= n + 1) {
      r[n++].region = SPA_REGION(0, 0, uint32_t(p->width), uint32_t(p->height));
    }
    if (lie == "corrupted") {
      // Its copy failed: what changed is told with the next buffer.
      for (size_t i = 0; i < n; ++i) p->owed.push_back(r[i].region);
      n = 0;
    }
    if (room > n) r[n].region = SPA_REGION(0, 0, 0, 0);  // the end of the list
  }
  ++p->frames;
  pw_stream_queue_buffer(p->stream, b);
  if (p->resizeEvery > 0 && p->frames % p->resizeEvery == 0) {
    p->half = !p->half;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *format = enumFormat(*p, &builder, p->half ? p->baseWidth / 2 : p->baseWidth,
                                       p->half ? p->baseHeight / 2 : p->baseHeight);
    pw_stream_update_params(p->stream, &format, 1);
  }
  if (p->cutAfter >= 0 && p->frames >= p->cutAfter && !p->cut) {
    p->cut = true;
    for (int fd : p->fds)
      if (ftruncate(fd, 0) < 0) perror("ftruncate");
    fprintf(stdout, "cut\n");
    fflush(stdout);
  }
}

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error) {
  auto *p = static_cast<Producer *>(data);
  if (state == PW_STREAM_STATE_ERROR) fprintf(stderr, "zel-test-pw-producer: %s\n", error ? error : "error");
  p->streaming = state == PW_STREAM_STATE_STREAMING;
  if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !p->printed) {
    p->printed = true;
    fprintf(stdout, "node %u\n", pw_stream_get_node_id(p->stream));
    fflush(stdout);
  }
}

void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
  auto *p = static_cast<Producer *>(data);
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(param, &raw) >= 0 && raw.size.width >= 16 && raw.size.height >= 16 &&
      raw.size.width <= 8192 && raw.size.height <= 8192) {
    p->width = int(raw.size.width);
    p->height = int(raw.size.height);
  }
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const int size = p->width * 4 * p->height;
  const spa_pod *params[3];
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(int(p->buffers), 2, 32),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(p->width * 4), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(p->lie == "dmabuf" ? 1 << SPA_DATA_DmaBuf : 1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
  params[2] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region) * 16), int(sizeof(spa_meta_region)),
                               int(sizeof(spa_meta_region) * 16))));
  pw_stream_update_params(p->stream, params, 3);
}

void onTimeout(void *data, uint64_t) {
  auto *p = static_cast<Producer *>(data);
  if (p->still || (p->maxFrames != 0 && p->frames >= p->maxFrames)) return;
  if (p->step && p->frames > 0 && stepsAsked.load() <= 0) return;
  if (!p->wlr) {
    pw_stream_trigger_process(p->stream);
    return;
  }
  if (!p->streaming) return;
  pw_buffer *b = pw_stream_dequeue_buffer(p->stream);
  if (!b) {
    // The frame is lost; the desktop copies the screen again only at its next change.
    if (!p->outSaid) fprintf(stderr, "zel-test-pw-producer: out of buffers\n");
    p->outSaid = true;
    ++p->frames;
    return;
  }
  sendFrame(p, b);
  pw_stream_trigger_process(p->stream);
}

spa_video_format formatNamed(const std::string &name) {
  if (name == "BGRx") return SPA_VIDEO_FORMAT_BGRx;
  if (name == "BGRA") return SPA_VIDEO_FORMAT_BGRA;
  if (name == "RGBx") return SPA_VIDEO_FORMAT_RGBx;
  if (name == "RGBA") return SPA_VIDEO_FORMAT_RGBA;
  if (name == "YUY2") return SPA_VIDEO_FORMAT_YUY2;
  fprintf(stderr, "zel-test-pw-producer: no format %s\n", name.c_str());
  exit(2);
}

Producer *running = nullptr;

const spa_pod *enumFormat(const Producer &p, spa_pod_builder *b, int width, int height) {
  spa_rectangle size = SPA_RECTANGLE(uint32_t(width), uint32_t(height));
  spa_fraction rate = SPA_FRACTION(uint32_t(p.fps), 1);
  return static_cast<const spa_pod *>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(p.format),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

}  // namespace

int main(int argc, char **argv) {
  Producer p;
  std::string name = "zel-test-monitor";
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : "";
    if (key == "--moving" || key == "--stamp" || key == "--strip" || key == "--still" || key == "--lie-last" ||
        key == "--box-still" || key == "--wlr" || key == "--step") {
      (key == "--moving"      ? p.moving
       : key == "--strip"     ? p.strip
       : key == "--stamp"     ? p.stamp
       : key == "--still"     ? p.still
       : key == "--box-still" ? p.boxStill
       : key == "--wlr"       ? p.wlr
       : key == "--step"      ? p.step
                              : p.lieLast) = true;
      if (p.strip) p.moving = true;
      continue;
    }
    ++i;
    if (key == "--name") name = value;
    else if (key == "--size") sscanf(value, "%dx%d", &p.width, &p.height);
    else if (key == "--fps") p.fps = atoi(value);
    else if (key == "--top") p.top = uint32_t(strtoul(value, nullptr, 16));
    else if (key == "--bottom") p.bottom = uint32_t(strtoul(value, nullptr, 16));
    else if (key == "--format") p.format = formatNamed(value);
    else if (key == "--cut-after") p.cutAfter = atol(value);
    else if (key == "--resize-every") p.resizeEvery = atol(value);
    else if (key == "--lie") p.lie = value;
    else if (key == "--frames") p.maxFrames = atol(value);
    else if (key == "--lie-every") p.lieEvery = atol(value);
    else if (key == "--repeat-every") p.repeatEvery = atol(value);
    else if (key == "--buffers") p.buffers = std::clamp(atol(value), 2L, 32L);
    else if (key == "--box") sscanf(value, "%dx%d", &p.boxWidth, &p.boxHeight);
  }
  if (p.width < 16 || p.height < 16 || p.width > 8192 || p.height > 8192 || p.fps < 1) {
    fprintf(stderr, "zel-test-pw-producer: bad size or rate\n");
    return 2;
  }
  p.baseWidth = p.width;
  p.baseHeight = p.height;
  pw_init(&argc, &argv);
  p.loop = pw_main_loop_new(nullptr);
  running = &p;
  signal(SIGTERM, [](int) { pw_main_loop_quit(running->loop); });
  signal(SIGINT, [](int) { pw_main_loop_quit(running->loop); });
  signal(SIGUSR1, [](int) { stepsAsked.fetch_add(1); });
  p.stream = pw_stream_new_simple(pw_main_loop_get_loop(p.loop), name.c_str(),
                                  pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(),
                                                    PW_KEY_NODE_DESCRIPTION, name.c_str(), nullptr),
                                  [] {
                                    static pw_stream_events e{};
                                    e.version = PW_VERSION_STREAM_EVENTS;
                                    e.process = onProcess;
                                    e.state_changed = onStateChanged;
                                    e.param_changed = onParamChanged;
                                    e.add_buffer = onAddBuffer;
                                    e.remove_buffer = onRemoveBuffer;
                                    return &e;
                                  }(),
                                  &p);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[1] = {enumFormat(p, &b, p.width, p.height)};
  if (pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params, 1) < 0) {
    fprintf(stderr, "zel-test-pw-producer: cannot connect\n");
    return 1;
  }
  p.timer = pw_loop_add_timer(pw_main_loop_get_loop(p.loop), onTimeout, &p);
  timespec first{0, 1}, every{0, long(1000000000 / p.fps)};
  if (p.fps == 1) every = {1, 0};
  pw_loop_update_timer(pw_main_loop_get_loop(p.loop), p.timer, &first, &every, false);
  pw_main_loop_run(p.loop);
  pw_stream_destroy(p.stream);
  pw_main_loop_destroy(p.loop);
  pw_deinit();
  return 0;
}
