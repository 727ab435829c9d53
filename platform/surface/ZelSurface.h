#pragma once
// Shared surfaces: BGRA pixel buffers in POSIX shared memory that any process of the same user can open
// by a 32-bit id. A segment starts with a header (size, pixel format, use and signal counts) that every
// opener checks against the mapping before touching a pixel; segments are created with mode 0600 and
// only segments owned by the calling user are opened.
//
// The creating process is the owner: the segment's name goes away when the owner's last reference does
// (or when the owner exits), while processes that have it open keep their mapping. The owner records its
// process id and start time in the header and holds a shared lock on the segment, so that the surfaces of
// an owner that was killed can be told and swept (ZelSurface_removeAllAbandoned). The use count counts
// how often the owner published the surface; a reader adds one to the signal count when it is done with
// what it read, which is how the owner learns, even across processes, that it may reuse the surface.
//
// GL: a texture mirrors the pixels. ZelSurface_texImage2D uploads them into a texture (the bind step)
// and ZelSurface_readTexture copies a texture back into them (the publish step); both need a current
// GL context.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/gl/ZelGl.h"

typedef struct ZelSurfaceObject *ZelSurfaceRef;

enum ZelSurfaceError {
  ZelSurfaceError_none = 0,
  ZelSurfaceError_badSurface,    // NULL surface
  ZelSurfaceError_badValue,      // size, target or plane that the surface cannot give
  ZelSurfaceError_badFormat,     // format or type other than BGRA bytes
  ZelSurfaceError_notFound,      // no surface with that id
  ZelSurfaceError_accessDenied,  // the segment belongs to another user or others may read it
  ZelSurfaceError_badHeader,     // the header does not describe a surface or disagrees with the mapping
  ZelSurfaceError_system,        // the system refused (errno is logged)
  ZelSurfaceError_noSpace,       // shared memory has no room for the pixels
  ZelSurfaceError_shrunk,        // another process cut the segment short: its memory is not touched
};

// The pixel format of every surface: 'BGRA', bytes in the order blue, green, red, alpha.
#define ZEL_SURFACE_PIXEL_FORMAT_BGRA 0x42475241u

extern "C" {

// A new surface of width x height BGRA pixels (each 1..65535), zeroed, its memory reserved; the caller
// holds one reference. NULL (logged; no space is logged once until a surface can be made again) when it
// cannot be made.
ZelSurfaceRef ZelSurface_create(uint32_t width, uint32_t height);
// The same without a log line: *error (when given) tells why it failed (noSpace, badValue, system; errno
// is kept).
ZelSurfaceRef ZelSurface_make(uint32_t width, uint32_t height, enum ZelSurfaceError *error);
// Opens the surface with that id (of this process or another); the caller holds one reference. NULL when
// there is none or it fails the checks; *error (when given) tells why, and a failed check is logged.
ZelSurfaceRef ZelSurface_lookup(uint32_t id, enum ZelSurfaceError *error);
void ZelSurface_retain(ZelSurfaceRef surface);
void ZelSurface_release(ZelSurfaceRef surface);

uint32_t ZelSurface_getId(ZelSurfaceRef surface);
uint32_t ZelSurface_getWidth(ZelSurfaceRef surface);
uint32_t ZelSurface_getHeight(ZelSurfaceRef surface);
uint32_t ZelSurface_getBytesPerRow(ZelSurfaceRef surface);
uint32_t ZelSurface_getPixelFormat(ZelSurfaceRef surface);
// Row 0 of the pixels (the row GL takes as the bottom one); rows lie bytesPerRow apart. Another process
// can cut the segment short at any moment, and a touch past its end faults: touch them only under a
// zel::MappingGuard (platform/heap/ZelMappingGuard.h) of the whole mapping, or use the calls below, which
// guard their own touches.
void *ZelSurface_getBaseAddress(ZelSurfaceRef surface);
// True while the segment still covers the whole mapping and no touch found it cut short; the first cut
// surface of a process is logged (once: a process that cuts them in a loop cuts every fresh one too).
// A surface once cut is never intact again.
bool ZelSurface_isIntact(ZelSurfaceRef surface);
// Copies the pixels, rows as they lie (bottom first), into `destination`, whose rows lie `bytesPerRow`
// (at least width * 4) apart. Read from the segment, not the mapping: false, and the surface no longer
// intact, when it was cut short meanwhile.
bool ZelSurface_readPixels(ZelSurfaceRef surface, void *destination, size_t bytesPerRow);
// ZelSurface_readPixels of the rows [firstRow, firstRow + rowCount) alone, each to its own place in
// `destination` (which holds all the rows); the other rows of it are left as they are.
bool ZelSurface_readPixelRows(ZelSurfaceRef surface, void *destination, size_t bytesPerRow, uint32_t firstRow,
                              uint32_t rowCount);
// Bytes of the whole segment, header included.
size_t ZelSurface_getAllocSize(ZelSurfaceRef surface);

uint32_t ZelSurface_getUseCount(ZelSurfaceRef surface);
void ZelSurface_incrementUseCount(ZelSurfaceRef surface);
uint32_t ZelSurface_getSignalCount(ZelSurfaceRef surface);
// A reader's notice that it is done with the pixels (any process).
void ZelSurface_signal(ZelSurfaceRef surface);

// Gives the texture bound to `target` on the active unit the surface's pixels as its level 0: target
// GL_TEXTURE_RECTANGLE, the surface's width and height, format GL_BGRA with type
// GL_UNSIGNED_INT_8_8_8_8_REV or GL_UNSIGNED_BYTE, plane 0. Returns the error, none on success.
enum ZelSurfaceError ZelSurface_texImage2D(ZelSurfaceRef surface, GLenum target, GLenum internalFormat, GLsizei width,
                                           GLsizei height, GLenum format, GLenum type, GLuint plane);
// Copies level 0 of the texture (of the surface's size) into the pixels. ZelSurfaceError_shrunk when the
// segment was cut short before or during the copy.
enum ZelSurfaceError ZelSurface_readTexture(ZelSurfaceRef surface, GLenum target, GLuint texture);
// ZelSurface_readTexture of the rows [firstRow, firstRow + rowCount) alone (bottom first, as GL has them);
// the other rows keep what they held.
enum ZelSurfaceError ZelSurface_readTextureRows(ZelSurfaceRef surface, GLenum target, GLuint texture,
                                                uint32_t firstRow, uint32_t rowCount);
// Removes the name of a surface made by process `ownerPid` once that process is provably gone (a
// publisher that crashed: no process with its id and start time, and nobody holding the lock its owner
// keeps), so that its memory goes when the last mapping does. Does nothing (false) for a surface of a live
// process, of another process or of another user, or one that records no start time (made by a build that
// held no lock: its owner cannot be proven gone).
bool ZelSurface_removeAbandoned(uint32_t id, uint32_t ownerPid);
// The same for every surface of this user whose owner is provably gone; the number removed.
unsigned ZelSurface_removeAllAbandoned(void);
// A text naming the error; not to be freed.
const char *ZelSurface_errorString(enum ZelSurfaceError error);
}
