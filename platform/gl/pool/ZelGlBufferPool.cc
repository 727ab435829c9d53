#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlPoolInternal.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/heap/ZelHeap.h"

namespace {

std::atomic<double> gIdleSeconds{5.0};
std::atomic<long long> gVram{0};

struct Doomed {
  std::mutex mutex;
  std::vector<std::pair<GLuint, unsigned long>> textures, buffers;
};

Doomed &doomed() {
  static Doomed *d = new Doomed;
  return *d;
}

void deleteNow() {
  Doomed &d = doomed();
  std::vector<std::pair<GLuint, unsigned long>> textures, buffers;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    textures.swap(d.textures);
    buffers.swap(d.buffers);
  }
  for (auto &[name, bytes] : textures) {
    glDeleteTextures(1, &name);
    ZelGlPool_logVRAMFreed(bytes);
  }
  for (auto &[name, bytes] : buffers) {
    glDeleteBuffers(1, &name);
    ZelGlPool_logVRAMFreed(bytes);
  }
}

void tryDeleteSoon() {
  ZelGlContext_tryPerform([](ZelGlContextRef) { deleteNow(); });
}

// A buffer the pool made (with its record of kind and size), or one it was only asked to count.
struct Record {
  bool made = false;
  int kind = 0;
  unsigned long size = 0;
  long count = 0;
  bool free = false;
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<GLuint, Record> records;
  zel::glpool::FreeLists<std::pair<int, unsigned long>> freeLists;  // by kind and size
};

Pool &pool() {
  static Pool *p = new Pool;
  return *p;
}

// Free buffers idle for longer than the idle time; the caller holds the mutex.
void expire(Pool &p, double t) {
  p.freeLists.expire(t, zel::glpool::idleSeconds(), [&](GLuint name, const std::pair<int, unsigned long> &key) {
    zel::glpool::doomBuffer(name, key.second, false);
    p.records.erase(name);
  });
}

}  // namespace

namespace zel::glpool {

double idleSeconds() { return gIdleSeconds.load(); }

void doomTexture(GLuint name, unsigned long bytes, bool now) {
  {
    Doomed &d = doomed();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.textures.emplace_back(name, bytes);
  }
  if (now) tryDeleteSoon();
}

void doomBuffer(GLuint name, unsigned long bytes, bool now) {
  {
    Doomed &d = doomed();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.buffers.emplace_back(name, bytes);
  }
  if (now) tryDeleteSoon();
}

void deleteDoomed() {
  ZEL_GL_ASSERT_INSIDE_BLOCK();
  deleteNow();
}

}  // namespace zel::glpool

extern "C" GLuint ZelGlPool_use(ZelGlContextRef context, int kind, unsigned long size) {
  if (kind != ZelGlPool_ArrayBuffer && kind != ZelGlPool_ElementArrayBuffer) {
    ZEL_LOG("Error: Unknown buffer kind %d.", kind);
    return 0;
  }
  if (size > 0x7fffffffUL) {
    ZEL_LOG("Error: Can't make a buffer of %lu bytes.", size);
    return 0;
  }
  GLuint result = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    Pool &p = pool();
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      double t = zel::glpool::now();
      p.freeLists.ask({kind, size}, t);
      expire(p, t);
      result = p.freeLists.take({kind, size});
      if (result) {
        Record &r = p.records[result];
        r.free = false;
        r.count = 0;
      }
    }
    zel::glpool::deleteDoomed();
    if (result) return;
    // No binding point is touched, so the caller's vertex array keeps its element buffer.
    glCreateBuffers(1, &result);
    glNamedBufferData(result, static_cast<GLsizeiptr>(size), nullptr, GL_STATIC_DRAW);
    ZelGlPool_logVRAMAllocated(size);
    std::lock_guard<std::mutex> lock(p.mutex);
    p.records[result] = Record{true, kind, size, 0, false};
  });
  return result;
}

extern "C" void ZelGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function) {
  if (!name) return;
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  Record &r = p.records[name];
  if (r.free) {
    ZelLog(file, line, function, "Error: Buffer %u is retained while it is in the pool.", name);
    return;
  }
  ++r.count;
}

extern "C" void ZelGlPool_releaseF(int kind, unsigned long size, GLuint name, const char *file, unsigned int line,
                                   const char *function) {
  if (!name) return;
  Pool &p = pool();
  bool doom = false;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.records.find(name);
    if (it == p.records.end() || it->second.count <= 0) {
      ZelLog(file, line, function, "Error: Buffer %u is released but not retained.", name);
      return;
    }
    Record &r = it->second;
    if (r.made && (r.kind != kind || r.size != size) && ZelIsDebugEnabled())
      ZelLog(file, line, function,
             "Warning: Buffer %u is released as kind %d, %lu bytes, but was made as kind %d, %lu bytes.", name, kind,
             size, r.kind, r.size);
    if (--r.count > 0) return;
    if (r.made) {
      r.free = true;
      p.freeLists.add({r.kind, r.size}, name, zel::glpool::now());
    } else {
      doom = true;
      p.records.erase(it);
    }
  }
  if (doom) zel::glpool::doomBuffer(name, 0, true);
}

extern "C" void ZelGlPool_logVRAMAllocated(unsigned long bytes) {
  long long total = gVram.fetch_add(static_cast<long long>(bytes)) + static_cast<long long>(bytes);
  if (ZelIsDebugEnabled() && bytes >= (1u << 20)) ZEL_LOG("VRAM: +%lu bytes (%lld in use)", bytes, total);
}

extern "C" void ZelGlPool_logVRAMFreed(unsigned long bytes) {
  long long total = gVram.fetch_sub(static_cast<long long>(bytes)) - static_cast<long long>(bytes);
  if (ZelIsDebugEnabled() && bytes >= (1u << 20)) ZEL_LOG("VRAM: -%lu bytes (%lld in use)", bytes, total);
}

extern "C" size_t ZelGlPool_getFreeCount(int kind, unsigned long size) {
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.freeLists.count({kind, size});
}

extern "C" long ZelGlPool_getRetainCount(GLuint name) {
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.records.find(name);
  return it == p.records.end() ? -1 : it->second.count;
}

extern "C" size_t ZelGlPool_getPendingDeleteCount(void) {
  Doomed &d = doomed();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.textures.size() + d.buffers.size();
}

extern "C" void ZelGlPool_setIdleSeconds(double seconds) { gIdleSeconds = seconds; }

extern "C" long long ZelGlPool_getVRAMAllocated(void) { return gVram.load(); }
