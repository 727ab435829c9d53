#include "platform/surface/ZelSurface.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/gl/ZelGlScope.h"
#include "platform/heap/ZelFile.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelMappingGuard.h"
#include "platform/heap/ZelProcess.h"

namespace {

constexpr uint32_t kMagic = 0x5a535246;  // 'ZSRF'
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxSide = 65535;

// Lies at the start of every segment; the pixels follow at headerSize.
struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t headerSize;
  uint32_t id;
  uint32_t width;
  uint32_t height;
  uint32_t bytesPerRow;
  uint32_t pixelFormat;
  uint64_t allocSize;
  uint32_t useCount;
  uint32_t signalCount;
  uint32_t ownerPid;
  uint32_t reserved;
  uint64_t ownerStartTime;  // ZelProcess_getStartTime of the owner; 0 when its maker did not record it
};
static_assert(sizeof(Header) == 64, "the header layout is shared between processes");

// Where shm_open keeps its objects: the sweep of abandoned surfaces lists it.
const char kSharedMemoryFolder[] = "/dev/shm";

void segmentPrefix(char (&prefix)[40]) {
  snprintf(prefix, sizeof prefix, "zel-surface-%u-", static_cast<unsigned>(geteuid()));
}

void segmentName(uint32_t id, char (&name)[64]) {
  snprintf(name, sizeof name, "/zel-surface-%u-%08x", static_cast<unsigned>(geteuid()), id);
}

// Each failed opening of a surface is logged once per id and reason: readers retry on every frame.
bool firstComplaint(uint32_t id, const char *problem) {
  static std::mutex mutex;
  static auto *seen = new std::set<std::pair<uint32_t, std::string>>;
  std::lock_guard<std::mutex> lock(mutex);
  if (seen->size() > 4096) seen->clear();
  return seen->insert({id, problem}).second;
}

// No space in shared memory is logged once until a surface can be made again.
std::atomic<bool> gNoSpaceLogged{false};

bool isNoSpace(int error) { return error == ENOSPC || error == EDQUOT || error == ENOMEM || error == EFBIG; }

// Segments this process created and has not yet unlinked, unlinked at exit (and at an abrupt end) so that
// nothing is left in /dev/shm. A forked child inherits the list but not the ownership.
struct Owned {
  std::mutex mutex;
  std::set<uint32_t> ids;
  pid_t pid = 0;
};

Owned &owned() {
  static Owned *o = new Owned;
  return *o;
}

void unlinkOwnedAtExit() {
  Owned &o = owned();
  std::unique_lock<std::mutex> lock(o.mutex, std::try_to_lock);
  if (!lock.owns_lock() || o.pid != getpid()) return;
  for (uint32_t id : o.ids) {
    char name[64];
    segmentName(id, name);
    shm_unlink(name);
  }
  o.ids.clear();
}

void addOwned(uint32_t id) {
  static std::once_flag once;
  std::call_once(once, [] {
    atexit(unlinkOwnedAtExit);
    ZelProcess_addAbruptEndHandler(unlinkOwnedAtExit);
  });
  Owned &o = owned();
  std::lock_guard<std::mutex> lock(o.mutex);
  if (o.pid != getpid()) o.ids.clear(), o.pid = getpid();
  o.ids.insert(id);
}

void removeOwned(uint32_t id) {
  Owned &o = owned();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.ids.erase(id);
}

uint32_t randomId() {
  uint32_t id = 0;
  while (id == 0)
    if (getrandom(&id, sizeof id, 0) != sizeof id) id = static_cast<uint32_t>(random());
  return id;
}

}  // namespace

// The geometry is copied out of the header when the surface is opened and checked there; later reads use
// the copies, so a peer that rewrites the header cannot move an access outside the mapping.
// The descriptor stays open: before the mapping is touched its size is checked again (fstat), because
// another process of the user can cut the segment short, and a touch past its end is a SIGBUS. The check
// cannot cover the touch itself, so every touch runs under a zel::MappingGuard too; once one met the cut,
// the mapping holds zero pages of its own and is never taken for the surface again. The owner also holds
// a shared lock on the segment for its life, which tells a sweep that the surface is not abandoned.
struct ZelSurfaceObject {
  std::atomic<long> references{1};
  Header *header = nullptr;
  size_t mapSize = 0;
  int fd = -1;
  uint32_t id = 0, width = 0, height = 0, bytesPerRow = 0, headerSize = 0;
  bool owner = false;
  std::atomic<bool> cut{false};  // a guarded touch found the segment cut short
};

namespace {

// Logged once per process: a process that cuts surfaces in a loop would cut every fresh one too.
std::atomic<bool> gCutLogged{false};

bool noteCut(ZelSurfaceObject *s) {
  s->cut.store(true);
  if (!gCutLogged.exchange(true))
    ZEL_LOG("Error: Surface %u was cut short by another process (it needs %zu bytes); its memory is not touched "
            "again (logged once).",
            s->id, s->mapSize);
  return false;
}

// True while the segment still covers the whole mapping and no touch found it cut.
bool intact(ZelSurfaceObject *s) {
  struct stat st;
  if (!s->cut.load() && fstat(s->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= s->mapSize) return true;
  return noteCut(s);
}

// A guard over the whole mapping, for a surface found intact just before.
struct Touch {
  explicit Touch(ZelSurfaceObject *s) : surface(s), guard(s->header, s->mapSize, s->cut) {}
  // After the touches: false (logged) when they met the segment cut short; what they read or wrote is void.
  bool held() { return guard.usable() || (guard.cut() && noteCut(surface)); }
  ZelSurfaceObject *surface;
  zel::MappingGuard guard;
};

}  // namespace

extern "C" ZelSurfaceRef ZelSurface_make(uint32_t width, uint32_t height, ZelSurfaceError *error) {
  ZelSurfaceError dummy;
  ZelSurfaceError &e = error ? *error : dummy;
  e = ZelSurfaceError_none;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    e = ZelSurfaceError_badValue;
    errno = EINVAL;
    return nullptr;
  }
  uint32_t bytesPerRow = width * 4;
  size_t allocSize = sizeof(Header) + static_cast<size_t>(bytesPerRow) * height;
  int fd = -1;
  uint32_t id = 0;
  char name[64];
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    id = randomId();
    segmentName(id, name);
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    e = isNoSpace(errno) ? ZelSurfaceError_noSpace : ZelSurfaceError_system;
    return nullptr;
  }
  // Every page is reserved before the first touch: on a full tmpfs an unreserved page is a SIGBUS when
  // written, while posix_fallocate says ENOSPC.
  int failure = 0;
  if (fchmod(fd, 0600) != 0 || flock(fd, LOCK_SH) != 0) failure = errno;
  if (!failure) failure = posix_fallocate(fd, 0, static_cast<off_t>(allocSize));
  void *map = MAP_FAILED;
  if (!failure) {
    map = mmap(nullptr, allocSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) failure = errno;
  }
  if (failure) {
    close(fd);
    shm_unlink(name);
    e = isNoSpace(failure) ? ZelSurfaceError_noSpace : ZelSurfaceError_system;
    errno = failure;
    return nullptr;
  }
  auto *h = static_cast<Header *>(map);  // zero-filled
  // The name exists already: another process can cut the segment while the header is written.
  std::atomic<bool> cut{false};
  zel::MappingGuard guard(map, allocSize, cut);
  auto unmade = [&](ZelSurfaceError error, int number) -> ZelSurfaceObject * {
    munmap(map, allocSize);
    close(fd);
    shm_unlink(name);
    e = error;
    errno = number;
    return nullptr;
  };
  if (!guard.usable()) return unmade(ZelSurfaceError_system, EBUSY);
  h->version = kVersion;
  h->headerSize = sizeof(Header);
  h->id = id;
  h->width = width;
  h->height = height;
  h->bytesPerRow = bytesPerRow;
  h->pixelFormat = ZEL_SURFACE_PIXEL_FORMAT_BGRA;
  h->allocSize = allocSize;
  h->ownerPid = static_cast<uint32_t>(getpid());
  h->ownerStartTime = ZelProcess_getStartTime(getpid());
  // Written last: an opener that sees the magic sees a complete header.
  std::atomic_ref<uint32_t>(h->magic).store(kMagic, std::memory_order_release);
  if (!guard.usable()) return unmade(ZelSurfaceError_shrunk, EFAULT);
  addOwned(id);

  auto *s = new ZelSurfaceObject;
  s->header = h;
  s->mapSize = allocSize;
  s->fd = fd;
  s->id = id;
  s->width = width;
  s->height = height;
  s->bytesPerRow = bytesPerRow;
  s->headerSize = sizeof(Header);
  s->owner = true;
  return s;
}

extern "C" ZelSurfaceRef ZelSurface_create(uint32_t width, uint32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    ZEL_LOG("Error: Can't make a %ux%u surface (sides must be 1 to %u).", width, height, kMaxSide);
    return nullptr;
  }
  ZelSurfaceError error;
  ZelSurfaceRef s = ZelSurface_make(width, height, &error);
  if (s) {
    gNoSpaceLogged.store(false, std::memory_order_relaxed);
  } else if (error == ZelSurfaceError_noSpace) {
    if (!gNoSpaceLogged.exchange(true))
      ZEL_LOG("Error: Couldn't create a %ux%u shared surface: %s (logged once until there is space again).", width,
              height, strerror(errno));
  } else {
    ZEL_LOG("Error: Couldn't create a %ux%u shared surface: %s", width, height, strerror(errno));
  }
  return s;
}

extern "C" ZelSurfaceRef ZelSurface_lookup(uint32_t id, ZelSurfaceError *error) {
  ZelSurfaceError dummy;
  ZelSurfaceError &e = error ? *error : dummy;
  e = ZelSurfaceError_none;
  char name[64];
  segmentName(id, name);
  struct stat st;
  int fd = ZelFile_openOwnSharedMemory(name, O_RDWR, &st);
  if (fd < 0) {
    int failure = errno;
    if (failure == ENOENT) {
      e = ZelSurfaceError_notFound;
    } else if (failure == EACCES || failure == EPERM || failure == ELOOP || failure == EINVAL) {
      e = ZelSurfaceError_accessDenied;
      if (firstComplaint(id, ZelFile_describeError(failure)))
        ZEL_LOG("Error: Surface %u can't be opened: %s (logged once).", id, ZelFile_describeError(failure));
    } else {
      e = ZelSurfaceError_system;
      if (firstComplaint(id, strerror(failure)))
        ZEL_LOG("Error: Surface %u can't be opened: %s (logged once)", id, strerror(failure));
    }
    errno = failure;
    return nullptr;
  }
  auto refuse = [&](ZelSurfaceError why, const char *problem) {
    e = why;
    if (firstComplaint(id, problem))
      ZEL_LOG("Error: Surface %u (%lld bytes) %s; not opened (logged once).", id, static_cast<long long>(st.st_size),
              problem);
    close(fd);
    return nullptr;
  };
  if (st.st_mode & 077) return refuse(ZelSurfaceError_accessDenied, "is not private to this user");
  if (st.st_size < static_cast<off_t>(sizeof(Header)))
    return refuse(ZelSurfaceError_badHeader, "is shorter than its header");
  // The header is read, not mapped, so a segment cut short meanwhile cannot fault here.
  Header copy;
  if (pread(fd, &copy, sizeof copy, 0) != static_cast<ssize_t>(sizeof copy))
    return refuse(ZelSurfaceError_badHeader, "is shorter than its header");
  size_t size = static_cast<size_t>(st.st_size);
  uint64_t pixelBytes = static_cast<uint64_t>(copy.bytesPerRow) * copy.height;
  const char *problem = nullptr;
  if (copy.magic != kMagic || copy.version != kVersion)
    problem = "has no surface header";
  else if (copy.id != id)
    problem = "names another id";
  else if (copy.pixelFormat != ZEL_SURFACE_PIXEL_FORMAT_BGRA)
    problem = "has an unknown pixel format";
  else if (copy.width < 1 || copy.height < 1 || copy.width > kMaxSide || copy.height > kMaxSide)
    problem = "has an impossible size";
  else if (copy.bytesPerRow < copy.width * 4 || copy.bytesPerRow % 4 != 0)
    problem = "has rows shorter than its width";
  else if (copy.headerSize < sizeof(Header) || copy.headerSize % 4 != 0 || copy.allocSize != size ||
           copy.headerSize + pixelBytes > size)
    problem = "disagrees with its mapping in size";
  else if (static_cast<uint64_t>(st.st_blocks) * 512 < size)
    // Holes: a write into them (the signal count) could find no memory and fault.
    problem = "is not backed by reserved memory";
  if (problem) return refuse(ZelSurfaceError_badHeader, problem);
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    int failure = errno;
    e = ZelSurfaceError_system;
    if (firstComplaint(id, "map"))
      ZEL_LOG("Error: Surface %u can't be mapped: %s (logged once)", id, strerror(failure));
    close(fd);
    return nullptr;
  }
  auto *s = new ZelSurfaceObject;
  s->header = static_cast<Header *>(map);
  s->mapSize = size;
  s->fd = fd;
  s->id = id;
  s->width = copy.width;
  s->height = copy.height;
  s->bytesPerRow = copy.bytesPerRow;
  s->headerSize = copy.headerSize;
  return s;
}

extern "C" void ZelSurface_retain(ZelSurfaceRef s) {
  if (s) s->references.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void ZelSurface_release(ZelSurfaceRef s) {
  if (!s || s->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  munmap(s->header, s->mapSize);
  close(s->fd);
  if (s->owner) {
    char name[64];
    segmentName(s->id, name);
    shm_unlink(name);
    removeOwned(s->id);
  }
  delete s;
}

extern "C" uint32_t ZelSurface_getId(ZelSurfaceRef s) { return s ? s->id : 0; }
extern "C" uint32_t ZelSurface_getWidth(ZelSurfaceRef s) { return s ? s->width : 0; }
extern "C" uint32_t ZelSurface_getHeight(ZelSurfaceRef s) { return s ? s->height : 0; }
extern "C" uint32_t ZelSurface_getBytesPerRow(ZelSurfaceRef s) { return s ? s->bytesPerRow : 0; }
extern "C" uint32_t ZelSurface_getPixelFormat(ZelSurfaceRef s) { return s ? ZEL_SURFACE_PIXEL_FORMAT_BGRA : 0; }
extern "C" void *ZelSurface_getBaseAddress(ZelSurfaceRef s) {
  return s ? reinterpret_cast<char *>(s->header) + s->headerSize : nullptr;
}
extern "C" size_t ZelSurface_getAllocSize(ZelSurfaceRef s) { return s ? s->mapSize : 0; }

extern "C" bool ZelSurface_isIntact(ZelSurfaceRef s) { return s && intact(s); }

namespace {

// The count read, or bumped by `add` (0 when the segment was cut short).
uint32_t count(ZelSurfaceObject *s, uint32_t Header::*field, uint32_t add) {
  if (!s || !intact(s)) return 0;
  Touch touch(s);
  if (!touch.held()) return 0;
  std::atomic_ref<uint32_t> word(s->header->*field);
  uint32_t value = add ? word.fetch_add(add) + add : word.load();
  return touch.held() ? value : 0;
}

}  // namespace

extern "C" uint32_t ZelSurface_getUseCount(ZelSurfaceRef s) { return count(s, &Header::useCount, 0); }
extern "C" void ZelSurface_incrementUseCount(ZelSurfaceRef s) { count(s, &Header::useCount, 1); }
extern "C" uint32_t ZelSurface_getSignalCount(ZelSurfaceRef s) { return count(s, &Header::signalCount, 0); }
extern "C" void ZelSurface_signal(ZelSurfaceRef s) { count(s, &Header::signalCount, 1); }

extern "C" bool ZelSurface_readPixels(ZelSurfaceRef s, void *destination, size_t bytesPerRow) {
  return s && ZelSurface_readPixelRows(s, destination, bytesPerRow, 0, s->height);
}

extern "C" bool ZelSurface_readPixelRows(ZelSurfaceRef s, void *destination, size_t bytesPerRow, uint32_t firstRow,
                                         uint32_t rowCount) {
  if (!s || !destination || bytesPerRow < static_cast<size_t>(s->width) * 4 || firstRow > s->height ||
      rowCount > s->height - firstRow || !intact(s))
    return false;
  if (rowCount == 0) return true;
  // From the segment, not the mapping: a segment cut short meanwhile makes a short read, never a fault.
  auto *out = static_cast<uint8_t *>(destination) + static_cast<size_t>(firstRow) * bytesPerRow;
  size_t row = static_cast<size_t>(s->width) * 4;
  const off_t pixels = static_cast<off_t>(s->headerSize) + static_cast<off_t>(firstRow) * s->bytesPerRow;
  if (bytesPerRow == s->bytesPerRow) {
    if (!ZelFile_readAt(s->fd, out, (rowCount - 1) * static_cast<size_t>(s->bytesPerRow) + row, pixels))
      return noteCut(s);
  } else {
    for (uint32_t y = 0; y < rowCount; ++y)
      if (!ZelFile_readAt(s->fd, out + y * bytesPerRow, row, pixels + static_cast<off_t>(y) * s->bytesPerRow))
        return noteCut(s);
  }
  return intact(s);
}

namespace {

bool isBgraByteType(GLenum format, GLenum type) {
  return format == GL_BGRA && (type == GL_UNSIGNED_INT_8_8_8_8_REV || type == GL_UNSIGNED_BYTE);
}

bool isColourFormat(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_RGBA:
    case GL_RGB:
    case GL_RGBA8:
    case GL_RGB8:
    case GL_SRGB:
    case GL_SRGB8:
    case GL_SRGB_ALPHA:
    case GL_SRGB8_ALPHA8: return true;
    default: return false;
  }
}

}  // namespace

extern "C" ZelSurfaceError ZelSurface_texImage2D(ZelSurfaceRef s, GLenum target, GLenum internalFormat, GLsizei width,
                                                 GLsizei height, GLenum format, GLenum type, GLuint plane) {
  if (!s) return ZelSurfaceError_badSurface;
  if ((target != GL_TEXTURE_RECTANGLE && target != GL_TEXTURE_2D) || plane != 0 ||
      width != static_cast<GLsizei>(s->width) || height != static_cast<GLsizei>(s->height))
    return ZelSurfaceError_badValue;
  if (!isBgraByteType(format, type) || !isColourFormat(internalFormat)) return ZelSurfaceError_badFormat;
  if (!intact(s)) return ZelSurfaceError_shrunk;
  zel::gl::PixelTransfer store(GL_PIXEL_UNPACK_BUFFER, 4, static_cast<GLint>(s->bytesPerRow / 4));
  Touch touch(s);
  if (!touch.held()) return ZelSurfaceError_shrunk;
  glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type,
               ZelSurface_getBaseAddress(s));
  return touch.held() ? ZelSurfaceError_none : ZelSurfaceError_shrunk;
}

extern "C" ZelSurfaceError ZelSurface_readTextureRows(ZelSurfaceRef s, GLenum target, GLuint texture,
                                                     uint32_t firstRow, uint32_t rowCount) {
  if (!s) return ZelSurfaceError_badSurface;
  if ((target != GL_TEXTURE_RECTANGLE && target != GL_TEXTURE_2D) || texture == 0 || firstRow > s->height ||
      rowCount > s->height - firstRow)
    return ZelSurfaceError_badValue;
  if (firstRow == 0 && rowCount == s->height) return ZelSurface_readTexture(s, target, texture);
  GLint w = 0, h = 0;
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &w);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &h);
  if (w != static_cast<GLint>(s->width) || h != static_cast<GLint>(s->height)) return ZelSurfaceError_badValue;
  if (rowCount == 0) return intact(s) ? ZelSurfaceError_none : ZelSurfaceError_shrunk;
  if (!intact(s)) return ZelSurfaceError_shrunk;
  zel::gl::PixelTransfer store(GL_PIXEL_PACK_BUFFER, 4, static_cast<GLint>(s->bytesPerRow / 4));
  Touch touch(s);
  if (!touch.held()) return ZelSurfaceError_shrunk;
  auto *rows = static_cast<uint8_t *>(ZelSurface_getBaseAddress(s)) + static_cast<size_t>(firstRow) * s->bytesPerRow;
  const size_t bytes = static_cast<size_t>(rowCount - 1) * s->bytesPerRow + static_cast<size_t>(s->width) * 4;
  glGetTextureSubImage(texture, 0, 0, static_cast<GLint>(firstRow), 0, w, static_cast<GLsizei>(rowCount), 1, GL_BGRA,
                       GL_UNSIGNED_INT_8_8_8_8_REV, static_cast<GLsizei>(bytes), rows);
  return touch.held() ? ZelSurfaceError_none : ZelSurfaceError_shrunk;
}

extern "C" ZelSurfaceError ZelSurface_readTexture(ZelSurfaceRef s, GLenum target, GLuint texture) {
  if (!s) return ZelSurfaceError_badSurface;
  if ((target != GL_TEXTURE_RECTANGLE && target != GL_TEXTURE_2D) || texture == 0) return ZelSurfaceError_badValue;
  zel::gl::TextureBinding binding(target, texture);
  // The texture must be exactly as large as the pixels, or the read would run past them.
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &h);
  ZelSurfaceError result = ZelSurfaceError_badValue;
  if (w == static_cast<GLint>(s->width) && h == static_cast<GLint>(s->height)) {
    if (!intact(s)) return ZelSurfaceError_shrunk;
    zel::gl::PixelTransfer store(GL_PIXEL_PACK_BUFFER, 4, static_cast<GLint>(s->bytesPerRow / 4));
    Touch touch(s);
    if (!touch.held()) return ZelSurfaceError_shrunk;
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, ZelSurface_getBaseAddress(s));
    result = touch.held() ? ZelSurfaceError_none : ZelSurfaceError_shrunk;
  }
  return result;
}

namespace {

// Unlinks the surface when its owner is provably gone: a sound header (read, not mapped), nobody holding
// the owner's lock, and no process left that is the owner (its id gone, or now another process's).
// `ownerPid` other than 0 must also match the header's. A surface that records no start time was made by a
// build that held no lock on it: a free lock says nothing then, nor does a process id that names nobody
// here (its owner may live in another pid namespace), so it is kept.
bool removeIfAbandoned(uint32_t id, uint32_t ownerPid) {
  char name[64];
  segmentName(id, name);
  struct stat st;
  int fd = ZelFile_openOwnSharedMemory(name, O_RDONLY, &st);
  if (fd < 0) return false;
  Header h;
  bool abandoned = pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.magic == kMagic && h.id == id &&
                   h.ownerPid != 0 && h.ownerStartTime != 0 && (ownerPid == 0 || h.ownerPid == ownerPid) &&
                   h.ownerPid != static_cast<uint32_t>(getpid()) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                   ZelProcess_isGone(static_cast<pid_t>(h.ownerPid), h.ownerStartTime);
  if (abandoned) shm_unlink(name);
  close(fd);
  return abandoned;
}

}  // namespace

extern "C" bool ZelSurface_removeAbandoned(uint32_t id, uint32_t ownerPid) {
  return ownerPid != 0 && removeIfAbandoned(id, ownerPid);
}

extern "C" unsigned ZelSurface_removeAllAbandoned(void) {
  DIR *dir = opendir(kSharedMemoryFolder);
  if (!dir) return 0;
  char prefix[40];
  segmentPrefix(prefix);
  size_t prefixLength = strlen(prefix);
  std::vector<uint32_t> ids;
  while (dirent *e = readdir(dir)) {
    const char *n = e->d_name;
    if (strncmp(n, prefix, prefixLength) != 0 || strlen(n) != prefixLength + 8) continue;
    char *end = nullptr;
    unsigned long id = strtoul(n + prefixLength, &end, 16);
    if (*end == '\0' && strspn(n + prefixLength, "0123456789abcdef") == 8) ids.push_back(static_cast<uint32_t>(id));
  }
  closedir(dir);
  unsigned removed = 0;
  for (uint32_t id : ids) removed += removeIfAbandoned(id, 0);
  return removed;
}

extern "C" const char *ZelSurface_errorString(ZelSurfaceError error) {
  switch (error) {
    case ZelSurfaceError_none: return "no error";
    case ZelSurfaceError_badSurface: return "invalid surface";
    case ZelSurfaceError_badValue: return "invalid numerical value";
    case ZelSurfaceError_badFormat: return "invalid pixel format";
    case ZelSurfaceError_notFound: return "no such surface";
    case ZelSurfaceError_accessDenied: return "access denied";
    case ZelSurfaceError_badHeader: return "invalid surface header";
    case ZelSurfaceError_system: return "system error";
    case ZelSurfaceError_noSpace: return "no space left in shared memory";
    case ZelSurfaceError_shrunk: return "the surface was cut short by another process";
  }
  return "unknown error";
}
