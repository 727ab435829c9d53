#include "node/zel.syphon/zel.syphon.send.h"

#include <cstdlib>

#include "node/zel.syphon/ZelSyphon.h"
#include "platform/heap/ZelHeap.h"

const char *zel_syphon_send__moduleDetails =
    "{\n"
    "  \"title\" : \"Send Syphon Video\",\n"
    "  \"keywords\" : [ \"application\", \"frame\", \"interprocess\", \"IOSurface\", \"server\", \"share\" ],\n"
    "  \"version\" : \"1.0.1\",\n"
    "  \"dependencies\" : [ \"ZelSyphon\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";

namespace {

struct Instance {
  ZelSyphonServer server;
  ZelText serverName;
};

void updateServer(Instance *instance, ZelText name) {
  ZelText_release(instance->serverName);
  instance->serverName = name;
  ZelText_retain(instance->serverName);
  ZelSyphonServer_setName(instance->server, name);
}

}  // namespace

extern "C" void *zel_syphon_send__nodeInstanceInit(ZelText serverName) {
  auto *context = static_cast<Instance *>(calloc(1, sizeof(Instance)));
  ZelRegister(context, free);
  context->server = ZelSyphonServer_make(serverName);
  ZelRetain(context->server);
  context->serverName = serverName;
  ZelText_retain(context->serverName);
  return context;
}

extern "C" void zel_syphon_send__nodeInstanceEvent(ZelText serverName, ZelImage sendImage, bool sendImageEvent,
                                                   void **slot) {
  auto *instance = static_cast<Instance *>(*slot);
  if (!ZelText_areEqual(serverName, instance->serverName)) updateServer(instance, serverName);
  if (sendImageEvent) ZelSyphonServer_publishFrame(instance->server, sendImage);
}

extern "C" void zel_syphon_send__nodeInstanceFini(void **slot) {
  auto *instance = static_cast<Instance *>(*slot);
  ZelRelease(instance->server);
  instance->server = nullptr;
  ZelText_release(instance->serverName);
  instance->serverName = nullptr;
}
