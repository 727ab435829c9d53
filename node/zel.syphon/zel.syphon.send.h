#pragma once
// Send Syphon Video: publishes every image that arrives to other applications under the server name.

#include <stdbool.h>

#include "type/ZelImage.h"
#include "type/ZelText.h"

extern "C" {
extern const char *zel_syphon_send__moduleDetails;

// The instance (count zero) with its server, announced under the name.
void *zel_syphon_send__nodeInstanceInit(ZelText serverName);
// Renames when the name changed, then publishes when the image carries an event.
void zel_syphon_send__nodeInstanceEvent(ZelText serverName, ZelImage sendImage, bool sendImageEvent, void **instance);
void zel_syphon_send__nodeInstanceFini(void **instance);
}
