// Whether a JSON value can be a value of a port's type. The types' readers make their default of anything
// they cannot read, so a control request of the wrong kind would otherwise quietly become 0 or nothing.
// The kind is checked here (for the port-level wording), what is inside it by the type's own check.

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/ZelJsonNumbers.h"

using namespace zel::composition;

namespace {

enum Kind : unsigned {
  Null = 1 << json_type_null,
  Boolean = 1 << json_type_boolean,
  Double = 1 << json_type_double,
  Int = 1 << json_type_int,
  Object = 1 << json_type_object,
  Array = 1 << json_type_array,
  String = 1 << json_type_string,
};

struct Accepted {
  const char *type;
  unsigned kinds;
  const char *what;  // for the refusal
};

// By the type's name; a type missing here is not checked. A number's text and a number beyond a type's
// range are of the right kind: the type's own check gives the reason.
const Accepted kAccepted[] = {
    {"ZelInteger", Int | Double | String, "an integer"},
    {"ZelReal", Int | Double | String, "a number"},
    {"ZelBoolean", Boolean | Int | String, "a boolean"},
    {"ZelText", String | Null, "a text"},
    {"ZelPoint2d", Object | Array | String, "a point"},
    {"ZelAnchor", Object | String, "an anchor"},
    {"ZelScreen", Object | Null, "a screen"},
    {"ZelFont", Object | Null, "a font"},
    {"ZelImage", Object | Null, "an image"},
    {"ZelLayer", Object | Null, "a layer"},
    {"ZelRenderedLayers", Object | Null, "rendered layers"},
    {"ZelList_ZelText", Array | Null, "a list"},
    {"ZelList_ZelInteger", Array | Null, "a list"},
    {"ZelList_ZelLayer", Array | Null, "a list"},
    {"ZelBlendMode", String, "a blend mode name"},
    {"ZelWrapMode", String, "a wrap mode name"},
    {"ZelKey", String, "a key name"},
    {"ZelModifierKey", String, "a modifier key name"},
    {"ZelCurve", String, "a curve name"},
    {"ZelCurveEasing", String, "an easing name"},
    {"ZelSizingMode", String, "a sizing mode name"},
    {"ZelImageColorDepth", String, "a colour depth name"},
    {"ZelMultisample", String, "a multisampling name"},
};

bool fits(const Accepted &a, json_object *js) { return a.kinds & (1u << json_object_get_type(js)); }

}  // namespace

extern "C" char *ZelCompositionQorb57__compositionGetPortValueProblem(ZelCompositionState *state,
                                                                     const char *portIdentifier,
                                                                     const char *valueAsString) {
  const TypeOps *ops = typeOps(zelGetTypeIndexForPort(state, portIdentifier));
  if (!ops) return strdup("The port has no value.");
  // Whole texts only (the runtime passes what its own JSON writer made): "640" or "null" need the end of
  // the text to be complete, which the incremental tokener would wait for.
  enum json_tokener_error error = json_tokener_success;
  std::string widened;
  json_object *js = json_tokener_parse_verbose(zel::json::widenIntegers(valueAsString ? valueAsString : "", widened), &error);
  bool complete = error == json_tokener_success;
  std::string problem;
  if (!complete) {
    problem = "The value is not JSON.";
  } else {
    for (const Accepted &a : kAccepted)
      if (strcmp(a.type, ops->name) == 0 && !fits(a, js))
        problem = std::string("The port takes ") + a.what + " (" + ops->name + "), not " +
                  json_type_to_name(json_object_get_type(js)) + ".";
    // Of the right kind, it must also be what the type's reader can read: otherwise the port would quietly
    // take the reader's fallback (no image, the first name, a font without a name).
    if (problem.empty() && ops->getJsonProblem)
      if (char *why = ops->getJsonProblem(js)) {
        problem = std::string("The value is no ") + ops->name + ": " + why + ".";
        free(why);
      }
  }
  json_object_put(js);
  return problem.empty() ? nullptr : strdup(problem.c_str());
}
