#pragma once
// Interprocess video: servers that publish images to other applications, receivers of their frames, the
// directory of servers and the filter of server descriptions.

#include <stdbool.h>

#include "type/ZelImage.h"
#include "type/ZelSyphonServerDescription.h"
#include "type/ZelText.h"
#include "type/list/ZelList_ZelSyphonServerDescription.h"

// One published server (heap-registered; the holder retains and releases it).
typedef void *ZelSyphonServer;
// One receiver (heap-registered).
typedef void *ZelSyphonClient;

extern "C" {

extern const char *ZelSyphon__moduleDetails;

// A new server, announced at once under the name ("Zel Syphon Server" for NULL); count zero. Makes,
// renames and (through its last release) stops the server on the main queue: call these off the main
// thread while it runs its queue.
ZelSyphonServer ZelSyphonServer_make(ZelText name);
// Publishes the image to the server's clients (nothing while it has none).
void ZelSyphonServer_publishFrame(ZelSyphonServer server, ZelImage image);
// Renames the server; a NULL name is ignored.
void ZelSyphonServer_setName(ZelSyphonServer server, ZelText name);
// Whether a server can be announced under the name; false for one too long for its directory entry.
bool ZelSyphonServer_canBeNamed(ZelText name);
void ZelSyphonServer_free(void *server);

// Every server the directory knows, oldest first; a new list (count zero).
ZelList_ZelSyphonServerDescription ZelSyphon_getAvailableServerDescriptions(void);
// The descriptions that match the pattern, in list order; a new list (count zero).
ZelList_ZelSyphonServerDescription ZelSyphon_filterServerDescriptions(ZelList_ZelSyphonServerDescription list,
                                                                      ZelSyphonServerDescription pattern);

// A new idle receiver (count zero).
ZelSyphonClient ZelSyphonClient_make(void);
// Keeps a client connected to the first server matching the description; every frame reaches
// `receivedFrame` (on the receiving thread, inside a GL block) as a new image it retains to keep.
void ZelSyphonClient_connectToServer(ZelSyphonClient client, ZelSyphonServerDescription serverDescription,
                                     void (*receivedFrame)(ZelImage));
void ZelSyphonClient_disconnectFromServer(ZelSyphonClient client);
void ZelSyphonClient_free(void *client);
}
