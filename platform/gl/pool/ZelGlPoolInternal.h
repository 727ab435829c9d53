#pragma once
// What the pools of this library share.

#include <chrono>

#include "platform/gl/ZelGl.h"

namespace zel::glpool {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds a free object stays pooled.
double idleSeconds();

// Names to delete the next time the pools are inside a GL block. With `now`, doom* also deletes at once
// when the GL lock is free (or already held by the caller); it never waits for the lock.
void doomTexture(GLuint name, unsigned long bytes, bool now);
void doomBuffer(GLuint name, unsigned long bytes, bool now);
// Deletes what was doomed; the caller is inside a GL block.
void deleteDoomed();

}  // namespace zel::glpool
