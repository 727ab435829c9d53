// A PipeWire consumer of a video node for tests: an ordinary one, or one that misbehaves as a peer may.
//
//   zel-test-pw-consumer --target NAME|SERIAL [--format BGRA|NV12|...] [--mode read|hold|write|chunks]
//                        [--hashes FILE] [--buffers ask|huge-count|many-blocks|huge-size]
//                        [--name NODE-NAME]
//
// read    takes every buffer and gives it back; every 100 ms a line "frames N odd C marked M headers H":
//         frames taken, those whose chunk is not the frame's (offset 0, a size within the buffer, a stride),
//         those starting with the writer's mark, those with a header. --hashes writes "SEQ HASH" for each frame (the header's
//         sequence, FNV-1a of the chunk's bytes).
// hold    takes every buffer and gives none back: "holding N" as N grows. SIGTERM ends it holding them.
// write   for each memfd it is given, tries to write it (a writable shared mapping of the descriptor, one
//         of the descriptor reopened read-write through /proc, a write()): "memfd writable HOW" or "memfd
//         read-only"; then marks every page it could map, again and again, while it reads as `read` does.
// chunks  rewrites the chunks of every buffer it knows with odd fields, again and again, while it reads.
// --buffers asks, with each format, for Buffers params of its own: a node's ordinary ones (ask), or ones
//         no producer gives: a million buffers, 64 blocks a buffer, 2 GiB a frame.
// --name  the node's name (node.name).
// Each state of the stream is told: "state S [ERROR]".
// Ends on SIGTERM (exit 0), or by a signal.

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kMark = 0x4b52414d4b52414dull;

std::string target, mode = "read", hashes, buffers, nodeName = "zel-test-pw-consumer";
spa_video_format format = SPA_VIDEO_FORMAT_BGRA;
pw_thread_loop *loop;
pw_stream *stream;
spa_hook listener;
std::atomic<bool> ending{false};
long frames = 0, odd = 0, marked = 0, headers = 0;  // under the loop lock
std::vector<pw_buffer *> holding;
std::vector<spa_chunk *> chunks;
std::set<int> fds;
std::vector<std::pair<uint8_t *, size_t>> writable;
FILE *hashFile;

struct Name {
  const char *name;
  spa_video_format format;
} kNames[] = {{"BGRA", SPA_VIDEO_FORMAT_BGRA}, {"BGRx", SPA_VIDEO_FORMAT_BGRx}, {"I420", SPA_VIDEO_FORMAT_I420},
              {"NV12", SPA_VIDEO_FORMAT_NV12}, {"YUY2", SPA_VIDEO_FORMAT_YUY2}, {"UYVY", SPA_VIDEO_FORMAT_UYVY},
              {"RGB", SPA_VIDEO_FORMAT_RGB}};

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
}

// What this consumer can do to the memory behind a descriptor it was given.
void tryWriting(int fd) {
  struct stat st{};
  if (fstat(fd, &st) < 0 || st.st_size <= 0) return;
  const size_t size = size_t(st.st_size);
  std::string how;
  void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m != MAP_FAILED) how += " mapping";
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int again = open(path, O_RDWR | O_CLOEXEC);
  if (again >= 0) {
    void *m2 = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, again, 0);
    if (m2 != MAP_FAILED) {
      how += " reopened";
      if (m == MAP_FAILED) m = m2;
      else munmap(m2, size);
    }
    uint8_t byte = 0;
    if (pread(again, &byte, 1, 0) == 1 && pwrite(again, &byte, 1, 0) == 1) how += " write";
    close(again);
  }
  if (m != MAP_FAILED) writable.emplace_back(static_cast<uint8_t *>(m), size);
  say("memfd %s%s", how.empty() ? "read-only" : "writable", how.c_str());
}

void onParam(void *, uint32_t id, const spa_pod *param) {
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(param, &raw) < 0) return;
  const char *name = "?";
  for (const Name &n : kNames)
    if (n.format == raw.format) name = n.name;
  say("format %s %ux%u", name, raw.size.width, raw.size.height);
  // The header, for the frames' sequence.
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod *params[2];
  uint32_t n = 0;
  params[n++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
  if (!buffers.empty()) {
    int32_t count = 4, blocks = 1, size = int32_t(std::min<uint64_t>(uint64_t(raw.size.width) * raw.size.height * 4, INT32_MAX));
    if (buffers == "huge-count") count = 1 << 20;
    if (buffers == "many-blocks") blocks = 64;
    if (buffers == "huge-size") size = INT32_MAX;
    params[n++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_Int(count),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(blocks), SPA_PARAM_BUFFERS_size, SPA_POD_Int(size)));
  }
  pw_stream_update_params(stream, params, n);
  say("asked buffers %s", buffers.empty() ? "none" : buffers.c_str());
}

void onAdd(void *, pw_buffer *b) {
  if (b->buffer->n_datas < 1) return;
  spa_data &d = b->buffer->datas[0];
  if (d.chunk) chunks.push_back(d.chunk);
  if (mode == "write" && d.type == SPA_DATA_MemFd && d.fd >= 0 && fds.insert(int(d.fd)).second) tryWriting(int(d.fd));
}

void onRemove(void *, pw_buffer *b) {
  if (b->buffer->n_datas >= 1)
    for (auto it = chunks.begin(); it != chunks.end(); ++it)
      if (*it == b->buffer->datas[0].chunk) {
        chunks.erase(it);
        break;
      }
  for (auto it = holding.begin(); it != holding.end(); ++it)
    if (*it == b) {
      holding.erase(it);
      break;
    }
}

uint64_t fnv(const uint8_t *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void onProcess(void *) {
  while (pw_buffer *b = pw_stream_dequeue_buffer(stream)) {
    ++frames;
    spa_buffer *buf = b->buffer;
    if (buf->n_datas >= 1 && buf->datas[0].data && buf->datas[0].chunk) {
      const spa_data &d = buf->datas[0];
      const spa_chunk c = *d.chunk;  // read once: a peer may be rewriting it
      const bool sane = c.offset == 0 && c.size > 0 && c.size <= d.maxsize && c.stride > 0;
      if (!sane) ++odd;
      uint64_t first = 0;
      if (d.maxsize >= 8) memcpy(&first, d.data, 8);
      if (first == kMark) ++marked;
      auto *h = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
      if (h) ++headers;
      if (hashFile && sane) {
        fprintf(hashFile, "%llu %016llx\n", h ? static_cast<unsigned long long>(h->seq) : 0ull,
                static_cast<unsigned long long>(fnv(static_cast<const uint8_t *>(d.data), c.size)));
      }
    }
    if (mode == "hold") {
      holding.push_back(b);
      say("holding %zu", holding.size());
      continue;
    }
    pw_stream_queue_buffer(stream, b);
  }
}

void onState(void *, pw_stream_state, pw_stream_state state, const char *error) {
  say("state %s%s%s", pw_stream_state_as_string(state), error ? " " : "", error ? error : "");
}

const pw_stream_events events = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onState;
  e.param_changed = onParam;
  e.add_buffer = onAdd;
  e.remove_buffer = onRemove;
  e.process = onProcess;
  return e;
}();

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--target") target = v;
    else if (k == "--mode") mode = v;
    else if (k == "--hashes") hashes = v;
    else if (k == "--buffers") buffers = v;
    else if (k == "--name") nodeName = v;
    else if (k == "--format") {
      bool known = false;
      for (const Name &n : kNames)
        if (v == n.name) format = n.format, known = true;
      if (!known) {
        fprintf(stderr, "zel-test-pw-consumer: no format %s\n", v.c_str());
        return 2;
      }
    } else {
      fprintf(stderr, "zel-test-pw-consumer: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  const bool knownBuffers = buffers.empty() || buffers == "ask" || buffers == "huge-count" ||
                            buffers == "many-blocks" || buffers == "huge-size";
  if (target.empty() || !knownBuffers || (mode != "read" && mode != "hold" && mode != "write" && mode != "chunks")) {
    fprintf(stderr,
            "usage: zel-test-pw-consumer --target NODE [--format F] [--mode read|hold|write|chunks] [--hashes FILE] "
            "[--buffers ask|huge-count|many-blocks|huge-size] [--name NODE-NAME]\n");
    return 2;
  }
  if (!hashes.empty() && !(hashFile = fopen(hashes.c_str(), "w"))) {
    fprintf(stderr, "zel-test-pw-consumer: %s: %s\n", hashes.c_str(), strerror(errno));
    return 1;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the loop's thread inherits it; the main thread waits for them
  pw_init(&argc, &argv);
  loop = pw_thread_loop_new("consumer", nullptr);
  pw_context *context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  pw_thread_loop_start(loop);
  pw_thread_loop_lock(loop);
  pw_core *core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    pw_thread_loop_unlock(loop);
    fprintf(stderr, "zel-test-pw-consumer: no PipeWire: %s\n", strerror(errno));
    return 1;
  }
  stream = pw_stream_new(core, "zel-test-pw-consumer",
                         pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, target.c_str(),
                                           PW_KEY_NODE_NAME, nodeName.c_str(),
                                           PW_KEY_NODE_DONT_RECONNECT, "true", nullptr));
  pw_stream_add_listener(stream, &listener, &events, nullptr);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size = SPA_RECTANGLE(320, 240), smallest = SPA_RECTANGLE(1, 1), largest = SPA_RECTANGLE(8192, 8192);
  spa_fraction rate = SPA_FRACTION(60, 1), slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1);
  const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
  if (pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1) < 0) {
    pw_thread_loop_unlock(loop);
    fprintf(stderr, "zel-test-pw-consumer: could not connect\n");
    return 1;
  }
  pw_thread_loop_unlock(loop);
  std::thread ticker([] {
    while (!ending) {
      usleep(mode == "read" || mode == "hold" ? 100000 : 1000);
      pw_thread_loop_lock(loop);
      for (auto &[p, n] : writable)
        for (size_t at = 0; at + 8 <= n; at += 4096) memcpy(p + at, &kMark, 8);
      if (mode == "chunks")
        for (spa_chunk *c : chunks) {
          c->offset = 0x7ffffff0;
          c->size = 0xffffffff;
          c->stride = -4;
        }
      static timespec last;
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if ((now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000 >= 100) {
        last = now;
        if (mode != "hold") say("frames %ld odd %ld marked %ld headers %ld", frames, odd, marked, headers);
      }
      pw_thread_loop_unlock(loop);
    }
  });
  int signal = 0;
  sigwait(&set, &signal);
  ending = true;
  ticker.join();
  pw_thread_loop_lock(loop);
  if (hashFile) fclose(hashFile);
  hashFile = nullptr;
  spa_hook_remove(&listener);
  pw_stream_destroy(stream);
  pw_core_disconnect(core);
  pw_thread_loop_unlock(loop);
  pw_thread_loop_stop(loop);
  pw_context_destroy(context);
  pw_thread_loop_destroy(loop);
  return 0;
}
