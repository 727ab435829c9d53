// Whether a JSON value can be a value of a port's type. The types' readers make their default of anything
// they cannot read, so a control request of the wrong kind would otherwise quietly become 0 or nothing.
// The kind is checked here (for the port-level wording), what is inside it by the type's own check.

#include <json-c/json.h>

#include <cmath>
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
  bool numericText;  // a string is taken only when it is a whole number text
};

// By the type's name; a type missing here is not checked.
const Accepted kAccepted[] = {
    {"ZelInteger", Int | Double | String, "an integer", true},
    {"ZelReal", Int | Double | String, "a number", true},
    {"ZelBoolean", Boolean | Int | String, "a boolean", false},
    {"ZelText", String | Null, "a text", false},
    {"ZelPoint2d", Object | Array | String, "a point", false},
    {"ZelAnchor", Object | String, "an anchor", false},
    {"ZelScreen", Object | Null, "a screen", false},
    {"ZelFont", Object | Null, "a font", false},
    {"ZelImage", Object | Null, "an image", false},
    {"ZelLayer", Object | Null, "a layer", false},
    {"ZelRenderedLayers", Object | Null, "rendered layers", false},
    {"ZelList_ZelText", Array | Null, "a list", false},
    {"ZelList_ZelInteger", Array | Null, "a list", false},
    {"ZelList_ZelLayer", Array | Null, "a list", false},
    {"ZelBlendMode", String, "a blend mode name", false},
    {"ZelWrapMode", String, "a wrap mode name", false},
    {"ZelKey", String, "a key name", false},
    {"ZelModifierKey", String, "a modifier key name", false},
    {"ZelCurve", String, "a curve name", false},
    {"ZelCurveEasing", String, "an easing name", false},
    {"ZelSizingMode", String, "a sizing mode name", false},
    {"ZelImageColorDepth", String, "a colour depth name", false},
    {"ZelMultisample", String, "a multisampling name", false},
};

// An integer has no "nan" or "inf", a real does (it writes them so).
bool fits(const Accepted &a, json_object *js) {
  json_type type = json_object_get_type(js);
  if (!(a.kinds & (1u << type))) return false;
  bool integer = strcmp(a.type, "ZelInteger") == 0;
  if (type == json_type_double) return !integer || std::isfinite(json_object_get_double(js));
  if (type == json_type_string && a.numericText) {
    const char *text = json_object_get_string(js);
    char *end = nullptr;
    double v = strtod(text, &end);
    return end != text && *end == '\0' && (!integer || std::isfinite(v));
  }
  return true;
}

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
