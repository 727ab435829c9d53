#pragma once
// One table of operations per port type index (0-22), over values held in port buffers. Index 23 (event
// only) has no buffer and no operations.

#include <stddef.h>
#include <stdint.h>

namespace zel::composition {

struct TypeOps {
  const char *name;
  size_t size;
  bool held;  // reference-counted handle or record with texts: retained when stored, released when dropped
  void (*retain)(const void *buffer);
  void (*release)(const void *buffer);
  char *(*getSummary)(const void *buffer);
  char *(*getString)(const void *buffer);
  char *(*getInterprocessString)(const void *buffer);  // NULL: the type has no interprocess form
  void (*makeFromString)(const char *text, void *buffer);
};

// NULL for 23 and above.
const TypeOps *typeOps(uint64_t typeIndex);

}  // namespace zel::composition
