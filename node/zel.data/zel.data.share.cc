#include "node/zel.data/zel.data.share.h"

namespace {
const char *const moduleDetails =
    "{\n"
    "  \"title\" : \"Share Value\",\n"
    "  \"keywords\" : [ \"splitter\", \"input splitter\", \"output splitter\", \"hold\", \"pass\", \"preserve\",\n"
    "                 \"keep\", \"constant\", \"identity\", \"convert\", \"make\", \"create\" ],\n"
    "  \"version\" : \"1.0.0\"\n"
    "}";
}  // namespace

// A heap value is passed as it is: the caller retains what lands in the output.
#define ZEL_DATA_SHARE_DEFINE(T)                                    \
  const char *zel_data_share_##T##__moduleDetails = moduleDetails;  \
  extern "C" void zel_data_share_##T##__nodeEvent(T value, T *sameValue) { *sameValue = value; }

ZEL_DATA_SHARE_TYPES(ZEL_DATA_SHARE_DEFINE)
