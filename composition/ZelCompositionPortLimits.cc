// Values a port's type reads well that its node still cannot use, refused before the port takes them.

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

#include "composition/ZelComposition.h"
#include "node/zel.syphon/ZelSyphon.h"

extern "C" char *ZelCompositionQorb57__compositionGetPortUseProblem(const char *portIdentifier,
                                                                   const char *valueAsString) {
  if (!portIdentifier || strcmp(portIdentifier, "SendSyphonVideo:serverName") != 0) return nullptr;
  json_object *js = json_tokener_parse(valueAsString ? valueAsString : "");
  char *problem = nullptr;
  // Receivers ignore a server whose directory entry is too large: it would publish to nobody.
  if (json_object_is_type(js, json_type_string) && !ZelSyphonServer_canBeNamed(json_object_get_string(js)))
    problem = strdup("The server name is too long for a video server's directory entry (64 KB).");
  json_object_put(js);
  return problem;
}
