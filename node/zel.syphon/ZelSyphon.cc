#include "node/zel.syphon/ZelSyphon.h"

#include <cstring>

#include "node/zel.syphon/ZelSyphonListener.h"
#include "node/zel.syphon/ZelSyphonSender.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/video/ZelVideo.h"

const char *ZelSyphon__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelSyphon\",\n"
    "  \"dependencies\" : [ \"ZelSyphonServerDescription\", \"ZelList_ZelSyphonServerDescription\", "
    "\"ZelImageRenderer\", \"ZelSyphonListener\", \"ZelSyphonSender\", \"Syphon.framework\" ]\n"
    "}";

extern "C" ZelSyphonServer ZelSyphonServer_make(ZelText name) {
  const char *serverName = name ? name : "Zel Syphon Server";
  ZelApp_init(false);
  auto *server = new ZelSyphonSender;
  server->initServerWithName(serverName);
  ZelRegister(server, ZelSyphonServer_free);
  return server;
}

extern "C" void ZelSyphonServer_publishFrame(ZelSyphonServer server, ZelImage image) {
  if (server) static_cast<ZelSyphonSender *>(server)->publishFrame(image);
}

extern "C" void ZelSyphonServer_setName(ZelSyphonServer server, ZelText name) {
  if (server && name) static_cast<ZelSyphonSender *>(server)->setName(name);
}

extern "C" bool ZelSyphonServer_canBeNamed(ZelText name) { return ZelSyphonSender::canBeNamed(name); }

extern "C" void ZelSyphonServer_free(void *server) {
  auto *sender = static_cast<ZelSyphonSender *>(server);
  sender->stop();
  delete sender;
}

extern "C" ZelList_ZelSyphonServerDescription ZelSyphon_getAvailableServerDescriptions(void) {
  ZelList_ZelSyphonServerDescription list = ZelListCreate_ZelSyphonServerDescription();
  for (const ZelVideoServerInfo &server : ZelVideo_listServers())
    ZelListAppendValue_ZelSyphonServerDescription(
        list, ZelSyphonServerDescription_make(ZelText_make(server.uuid.c_str()), ZelText_make(server.name.c_str()),
                                              ZelText_make(server.app.c_str()), true));
  return list;
}

namespace {

// Byte-wise and case-sensitive; a NULL field contains nothing.
bool contains(ZelText field, ZelText pattern) { return field && strstr(field, pattern) != nullptr; }

// A NULL or empty pattern matches only a NULL or empty field, a NULL field no other pattern.
bool matchesWildcard(ZelText field, ZelText pattern) {
  return ZelText_compare(field, pattern, ZelTextComparison{ZelTextComparison_MatchesWildcard, true});
}

bool matches(const ZelSyphonServerDescription &d, const ZelSyphonServerDescription &p) {
  const ZelText fields[] = {d.serverUUID, d.serverName, d.applicationName};
  const ZelText patterns[] = {p.serverUUID, p.serverName, p.applicationName};
  for (int i = 0; i < 3; ++i) {
    if (p.useWildcard ? !matchesWildcard(fields[i], patterns[i]) : patterns[i] && !contains(fields[i], patterns[i]))
      return false;
  }
  return true;
}

}  // namespace

extern "C" ZelList_ZelSyphonServerDescription ZelSyphon_filterServerDescriptions(
    ZelList_ZelSyphonServerDescription list, ZelSyphonServerDescription pattern) {
  ZelList_ZelSyphonServerDescription matching = ZelListCreate_ZelSyphonServerDescription();
  unsigned long count = ZelListGetCount_ZelSyphonServerDescription(list);
  for (unsigned long i = 1; i <= count; ++i) {
    ZelSyphonServerDescription d = ZelListGetValue_ZelSyphonServerDescription(list, i);
    if (matches(d, pattern)) ZelListAppendValue_ZelSyphonServerDescription(matching, d);
  }
  return matching;
}

extern "C" ZelSyphonClient ZelSyphonClient_make(void) {
  auto *listener = new ZelSyphonListener;
  ZelRegister(listener, ZelSyphonClient_free);
  return listener;
}

extern "C" void ZelSyphonClient_connectToServer(ZelSyphonClient client, ZelSyphonServerDescription serverDescription,
                                                void (*receivedFrame)(ZelImage)) {
  if (!client) return;
  ZelApp_init(false);
  static_cast<ZelSyphonListener *>(client)->startListeningWithServerDescription(serverDescription, receivedFrame);
}

extern "C" void ZelSyphonClient_disconnectFromServer(ZelSyphonClient client) {
  if (client) static_cast<ZelSyphonListener *>(client)->stopListening();
}

extern "C" void ZelSyphonClient_free(void *client) { delete static_cast<ZelSyphonListener *>(client); }
