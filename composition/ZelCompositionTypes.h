#pragma once
// One table of operations per port type index, over values held in port buffers. The event-only index has
// no buffer and no operations.

#include <stddef.h>
#include <stdint.h>

// The value types in port use, in type-index order (the index each port registers): X(type, kind), the kind
// being PLAIN (copied), HELD (retained when stored, released when dropped) or IMAGE (held, with an
// interprocess form).
#define ZEL_COMPOSITION_PORT_TYPES(X) \
  X(ZelList_ZelText, HELD)            \
  X(ZelText, HELD)                    \
  X(ZelReal, PLAIN)                   \
  X(ZelImage, IMAGE)                  \
  X(ZelBlendMode, PLAIN)              \
  X(ZelBoolean, PLAIN)                \
  X(ZelList_ZelInteger, HELD)         \
  X(ZelWrapMode, PLAIN)               \
  X(ZelInteger, PLAIN)                \
  X(ZelScreen, HELD)                  \
  X(ZelPoint2d, PLAIN)                \
  X(ZelFont, HELD)                    \
  X(ZelAnchor, PLAIN)                 \
  X(ZelLayer, HELD)                   \
  X(ZelList_ZelLayer, HELD)           \
  X(ZelRenderedLayers, HELD)          \
  X(ZelKey, PLAIN)                    \
  X(ZelModifierKey, PLAIN)            \
  X(ZelCurve, PLAIN)                  \
  X(ZelCurveEasing, PLAIN)            \
  X(ZelSizingMode, PLAIN)             \
  X(ZelImageColorDepth, PLAIN)        \
  X(ZelMultisample, PLAIN)

struct json_object;

namespace zel::composition {

// Type indexes by name (porttype::ZelText), then the event-only index.
namespace porttype {
enum Index : uint8_t {
#define ZEL_COMPOSITION_PORT_TYPE_INDEX(type, kind) type,
  ZEL_COMPOSITION_PORT_TYPES(ZEL_COMPOSITION_PORT_TYPE_INDEX)
#undef ZEL_COMPOSITION_PORT_TYPE_INDEX
  EventOnly
};
}  // namespace porttype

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
  // Why the type's reader cannot read the JSON (malloc'd), or NULL when it can.
  char *(*getJsonProblem)(struct json_object *js);
};

// NULL for the event-only index and above.
const TypeOps *typeOps(uint64_t typeIndex);

}  // namespace zel::composition
