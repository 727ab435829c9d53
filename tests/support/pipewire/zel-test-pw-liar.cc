// A PipeWire video source (BGRx, one colour) that lies to its consumers, for the receiver's tests:
//
//   zel-test-pw-liar [--name NAME] [--description TEXT] [--prop KEY=VALUE]... [--size WxH] [--fps N]
//                    [--colour RRGGBB] [--lie empty|corrupted|maxsize] [--cut-after FRAMES]
//                    [--buffer-size BYTES] [--buffers N] [--nodes N]
//
// --size declares any size up to 65535x65535 (its buffers are sparse memfds, filled only up to 64 MiB).
// --lie: every chunk of size 0, marked corrupted, or a buffer that says it maps twice its memfd with the
// frame in the missing half. --cut-after truncates every memfd to 0 after that many frames. --buffer-size
// asks the buffers to be of that many bytes (the frame's by default, at most 1 GiB), --buffers asks for
// that many (8 by default). --description is the node's
// description as it is (any bytes but NUL); --prop adds a node property. --nodes N makes N more nodes
// (no frames) beside the first. Prints "node N" once its node exists, "buffer SIZE" for every buffer
// it makes, "cut" after a cut; runs until SIGTERM.

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ZelPipeWireMemfd.h"

namespace {

constexpr uint64_t kMostFilled = uint64_t(64) << 20;
// The most a buffer is made of, whatever the size declared (a receiver that maps and locks what it is
// given would take it all).
constexpr uint64_t kMostBuffer = uint64_t(1) << 30;

struct Liar {
  pw_main_loop *loop = nullptr;
  pw_stream *stream = nullptr;
  spa_hook listener{};
  uint32_t width = 640, height = 480, fps = 30, colour = 0x20c040;
  std::string lie;
  long cutAfter = -1, frames = 0;
  uint64_t bufferSize = 0;
  int buffers = 8;
  bool printed = false, cut = false;
  std::vector<int> fds;
};

Liar *running = nullptr;

uint64_t frameBytes(const Liar &l) { return uint64_t(l.width) * 4 * l.height; }
// What a buffer is made of: the size asked, within what a buffer's 32-bit size can say.
uint64_t bufferBytes(const Liar &l) {
  return std::min<uint64_t>(l.bufferSize ? l.bufferSize : frameBytes(l), kMostBuffer);
}

void onAddBuffer(void *data, pw_buffer *b) {
  auto *l = static_cast<Liar *>(data);
  spa_data &d = b->buffer->datas[0];
  const uint64_t size = bufferBytes(*l);
  if (!zelTestAttachMemfd(d, size, uint32_t(l->lie == "maxsize" ? size * 2 : size), "zel-test-liar", l->fds)) return;
  printf("buffer %llu\n", static_cast<unsigned long long>(size));
  fflush(stdout);
}

void onRemoveBuffer(void *data, pw_buffer *b) {
  auto *l = static_cast<Liar *>(data);
  zelTestDetachMemfd(b->buffer->datas[0], bufferBytes(*l), l->fds);
}

void onProcess(void *data) {
  auto *l = static_cast<Liar *>(data);
  pw_buffer *b = pw_stream_dequeue_buffer(l->stream);
  if (!b) return;
  spa_data &d = b->buffer->datas[0];
  const uint64_t size = bufferBytes(*l), frame = std::min(frameBytes(*l), size);
  if (!l->cut && d.data && frame <= kMostFilled) {
    const uint8_t pixel[4] = {uint8_t(l->colour), uint8_t(l->colour >> 8), uint8_t(l->colour >> 16), 0};
    auto *bytes = static_cast<uint8_t *>(d.data);
    for (uint64_t at = 0; at + 4 <= frame; at += 4) memcpy(bytes + at, pixel, 4);
  }
  if (d.chunk) {
    d.chunk->offset = l->lie == "maxsize" ? uint32_t(size) : 0;
    d.chunk->stride = int32_t(l->width * 4);
    d.chunk->size = l->lie == "empty" ? 0 : uint32_t(frame);
    d.chunk->flags = l->lie == "corrupted" ? SPA_CHUNK_FLAG_CORRUPTED : SPA_CHUNK_FLAG_NONE;
  }
  if (auto *h = static_cast<spa_meta_header *>(
          spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    h->pts = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    h->flags = 0;
    h->seq = uint64_t(l->frames);
  }
  ++l->frames;
  pw_stream_queue_buffer(l->stream, b);
  if (l->cutAfter >= 0 && l->frames >= l->cutAfter && !l->cut) {
    l->cut = true;
    for (int fd : l->fds)
      if (ftruncate(fd, 0) < 0) perror("ftruncate");
    printf("cut\n");
    fflush(stdout);
  }
}

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error) {
  auto *l = static_cast<Liar *>(data);
  if (state == PW_STREAM_STATE_ERROR) fprintf(stderr, "zel-test-pw-liar: %s\n", error ? error : "error");
  if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !l->printed) {
    l->printed = true;
    printf("node %u\n", pw_stream_get_node_id(l->stream));
    fflush(stdout);
  }
}

void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
  auto *l = static_cast<Liar *>(data);
  if (id != SPA_PARAM_Format || !param) return;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[2];
  params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(l->buffers, 1, 16),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(bufferBytes(*l))),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(std::min<uint64_t>(uint64_t(l->width) * 4, INT32_MAX))),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod *>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
  pw_stream_update_params(l->stream, params, 2);
}

const spa_pod *enumFormat(const Liar &l, spa_pod_builder *b) {
  spa_rectangle size = SPA_RECTANGLE(l.width, l.height);
  spa_fraction rate = SPA_FRACTION(l.fps, 1);
  return static_cast<const spa_pod *>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)));
}

void onTimeout(void *data, uint64_t) { pw_stream_trigger_process(static_cast<Liar *>(data)->stream); }

}  // namespace

int main(int argc, char **argv) {
  Liar l;
  std::string name = "zel-test-liar", description;
  bool described = false;
  long extraNodes = 0;
  std::vector<std::pair<std::string, std::string>> props;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char *value = argv[i + 1];
    if (key == "--name") name = value;
    else if (key == "--description") description = value, described = true;
    else if (key == "--prop") {
      const std::string kv = value;
      const size_t eq = kv.find('=');
      props.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
    } else if (key == "--size") sscanf(value, "%ux%u", &l.width, &l.height);
    else if (key == "--fps") l.fps = uint32_t(atoi(value));
    else if (key == "--colour") l.colour = uint32_t(strtoul(value, nullptr, 16));
    else if (key == "--lie") l.lie = value;
    else if (key == "--cut-after") l.cutAfter = atol(value);
    else if (key == "--buffer-size") l.bufferSize = strtoull(value, nullptr, 10);
    else if (key == "--nodes") extraNodes = atol(value);
    else if (key == "--buffers") l.buffers = std::clamp(atoi(value), 1, 16);
    else {
      fprintf(stderr, "zel-test-pw-liar: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (l.width < 1 || l.height < 1 || l.width > 65535 || l.height > 65535 || l.fps < 1 || l.fps > 1000) {
    fprintf(stderr, "zel-test-pw-liar: bad size or rate\n");
    return 2;
  }
  pw_init(&argc, &argv);
  l.loop = pw_main_loop_new(nullptr);
  running = &l;
  signal(SIGTERM, [](int) { pw_main_loop_quit(running->loop); });
  signal(SIGINT, [](int) { pw_main_loop_quit(running->loop); });
  pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(),
                                                nullptr);
  pw_properties_set(properties, PW_KEY_NODE_DESCRIPTION, described ? description.c_str() : name.c_str());
  for (const auto &[key, value] : props) pw_properties_set(properties, key.c_str(), value.c_str());
  static pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.process = onProcess;
  events.state_changed = onStateChanged;
  events.param_changed = onParamChanged;
  events.add_buffer = onAddBuffer;
  events.remove_buffer = onRemoveBuffer;
  l.stream = pw_stream_new_simple(pw_main_loop_get_loop(l.loop), name.c_str(), properties, &events, &l);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[1] = {enumFormat(l, &b)};
  if (pw_stream_connect(l.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params, 1) < 0) {
    fprintf(stderr, "zel-test-pw-liar: cannot connect\n");
    return 1;
  }
  // Nodes that never send, on one connection of their own.
  std::vector<pw_stream *> others;
  pw_context *context = extraNodes > 0 ? pw_context_new(pw_main_loop_get_loop(l.loop), nullptr, 0) : nullptr;
  pw_core *core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  for (long i = 0; core && i < extraNodes; ++i) {
    const std::string other = name + "-" + std::to_string(i);
    pw_stream *s = pw_stream_new(core, other.c_str(),
                                 pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, other.c_str(),
                                                   PW_KEY_NODE_DESCRIPTION, other.c_str(), nullptr));
    spa_pod_builder ob = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *format[1] = {enumFormat(l, &ob)};
    pw_stream_connect(s, PW_DIRECTION_OUTPUT, PW_ID_ANY, pw_stream_flags(PW_STREAM_FLAG_DRIVER), format, 1);
    others.push_back(s);
  }
  spa_source *timer = pw_loop_add_timer(pw_main_loop_get_loop(l.loop), onTimeout, &l);
  timespec first{0, 1}, every{0, long(1000000000 / l.fps)};
  if (l.fps == 1) every = {1, 0};
  pw_loop_update_timer(pw_main_loop_get_loop(l.loop), timer, &first, &every, false);
  pw_main_loop_run(l.loop);
  for (pw_stream *s : others) pw_stream_destroy(s);
  if (core) pw_core_disconnect(core);
  if (context) pw_context_destroy(context);
  pw_stream_destroy(l.stream);
  pw_main_loop_destroy(l.loop);
  pw_deinit();
  return 0;
}
