#pragma once
// The node-class entry functions the composition calls, as one table. The default table holds the real
// entry functions (an entry left NULL is skipped); tests install a table of fakes that record their calls.

#include <stdbool.h>
#include <stdint.h>

#include "type/ZelAnchor.h"
#include "type/ZelBlendMode.h"
#include "type/ZelBoolean.h"
#include "type/ZelCurve.h"
#include "type/ZelCurveEasing.h"
#include "type/ZelFont.h"
#include "type/ZelImage.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelInteger.h"
#include "type/ZelKey.h"
#include "type/ZelLayer.h"
#include "type/ZelModifierKey.h"
#include "type/ZelMultisample.h"
#include "type/ZelPoint2d.h"
#include "type/ZelRenderedLayers.h"
#include "type/ZelReal.h"
#include "type/ZelScreen.h"
#include "type/ZelSizingMode.h"
#include "type/ZelText.h"
#include "type/ZelWrapMode.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelLayer.h"
#include "type/list/ZelList_ZelText.h"

using ZelCompositionLayer = ZelLayer;
using ZelCompositionLayerList = ZelList_ZelLayer;
using ZelCompositionRenderedLayers = ZelRenderedLayers;

using ZelCompositionTriggerVoid = void (*)(void);
using ZelCompositionTriggerReal = void (*)(ZelReal);
using ZelCompositionTriggerImage = void (*)(ZelImage);

// X(name, return type, parameter list)
#define ZEL_COMPOSITION_NODE_CLASS_ENTRIES(X)                                                                    \
  /* events */                                                                                                  \
  X(zel_screen_get__nodeEvent, void,                                                                            \
    (ZelScreen, ZelText *, ZelPoint2d *, ZelInteger *, ZelInteger *, ZelInteger *, ZelInteger *))               \
  X(zel_select_latest_2_ZelText__nodeEvent, void, (ZelText, bool, ZelText, bool, ZelText *))                    \
  X(zel_select_latest_2_ZelInteger__nodeEvent, void, (ZelInteger, bool, ZelInteger, bool, ZelInteger *))        \
  X(zel_screen_make_name__nodeEvent, void, (ZelText, ZelScreen *))                                              \
  X(zel_data_share_ZelInteger__nodeEvent, void, (ZelInteger, ZelInteger *))                                     \
  X(zel_list_cycle2_ZelInteger__nodeInstanceEvent, void,                                                        \
    (void **, bool, bool, bool, ZelList_ZelInteger, bool, ZelWrapMode, bool, ZelInteger *, ZelInteger *))       \
  X(zel_list_cycle2_ZelText__nodeInstanceEvent, void,                                                           \
    (void **, bool, bool, bool, ZelList_ZelText, bool, ZelWrapMode, bool, ZelText *, ZelInteger *))             \
  X(zel_data_summarize_ZelInteger__nodeEvent, void, (ZelInteger, ZelText *))                                    \
  X(zel_list_make_2_ZelText__nodeEvent, void, (ZelText, bool, ZelText, bool, ZelList_ZelText *, bool *))        \
  X(zel_list_make_4_ZelText__nodeEvent, void,                                                                   \
    (ZelText, bool, ZelText, bool, ZelText, bool, ZelText, bool, ZelList_ZelText *, bool *))                    \
  X(zel_list_make_4_ZelInteger__nodeEvent, void,                                                                \
    (ZelInteger, bool, ZelInteger, bool, ZelInteger, bool, ZelInteger, bool, ZelList_ZelInteger *, bool *))     \
  X(zel_list_make_2_ZelLayer__nodeEvent, void,                                                                  \
    (ZelCompositionLayer, bool, ZelCompositionLayer, bool, ZelCompositionLayerList *, bool *))                  \
  X(zel_text_append__nodeEvent, void, (ZelList_ZelText, ZelText, ZelText *))                                    \
  X(zel_motion_smooth_duration_ZelReal__nodeInstanceEvent, void,                                                \
    (void **, ZelReal, bool, ZelReal, bool, ZelReal, bool, ZelReal, bool, ZelCurve, bool, ZelCurveEasing, bool, \
     ZelReal *, bool *, bool *))                                                                                \
  X(zel_image_resize__nodeInstanceEvent, void, (void **, ZelImage, ZelSizingMode, ZelInteger, ZelInteger, ZelImage *)) \
  X(zel_image_blend__nodeInstanceEvent, void,                                                                   \
    (void **, ZelImage, ZelImage, ZelBlendMode, ZelReal, ZelBoolean, ZelImage *))                               \
  X(zel_layer_make_text2__nodeInstanceEvent, void,                                                              \
    (void **, ZelText, ZelFont, ZelAnchor, ZelPoint2d, ZelReal, ZelReal, ZelReal, ZelCompositionLayer *))       \
  X(zel_layer_render_image2__nodeInstanceEvent, void,                                                           \
    (void **, ZelCompositionLayerList, ZelInteger, ZelInteger, ZelImageColorDepth, ZelMultisample, ZelImage *)) \
  X(zel_screen_capture__nodeInstanceEvent, void,                                                                \
    (void **, ZelScreen, ZelPoint2d, ZelInteger, ZelInteger, ZelCompositionTriggerImage))                       \
  X(zel_syphon_send__nodeInstanceEvent, void, (ZelText, ZelImage, bool, void **))                               \
  /* instances */                                                                                               \
  X(zel_event_fireOnDisplayRefresh__nodeInstanceInit, void *, (void))                                           \
  X(zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart, void, (void **, ZelCompositionTriggerReal))       \
  X(zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop, void, (void **))                                   \
  X(zel_event_fireOnDisplayRefresh__nodeInstanceFini, void, (void **))                                          \
  X(zel_image_blend__nodeInstanceInit, void *, (void))                                                          \
  X(zel_image_blend__nodeInstanceFini, void, (void **))                                                         \
  X(zel_list_cycle2_ZelInteger__nodeInstanceInit, void *, (void))                                               \
  X(zel_list_cycle2_ZelText__nodeInstanceInit, void *, (void))                                                  \
  X(zel_screen_capture__nodeInstanceInit, void *, (void))                                                       \
  X(zel_screen_capture__nodeInstanceTriggerStart, void,                                                         \
    (void **, ZelScreen, ZelPoint2d, ZelInteger, ZelInteger, ZelCompositionTriggerImage))                       \
  X(zel_screen_capture__nodeInstanceTriggerUpdate, void,                                                        \
    (void **, ZelScreen, ZelPoint2d, ZelInteger, ZelInteger, ZelCompositionTriggerImage))                       \
  X(zel_screen_capture__nodeInstanceTriggerStop, void, (void **))                                               \
  X(zel_screen_capture__nodeInstanceFini, void, (void **))                                                      \
  X(zel_event_fireOnStart__nodeInstanceInit, void *, (void))                                                    \
  X(zel_event_fireOnStart__nodeInstanceTriggerStart, void, (void **, ZelCompositionTriggerVoid))                \
  X(zel_event_fireOnStart__nodeInstanceFini, void, (void **))                                                   \
  X(zel_layer_make_text2__nodeInstanceInit, uint64_t, (void))                                                   \
  X(zel_keyboard_button2__nodeInstanceInit, void *, (void))                                                     \
  X(zel_keyboard_button2__nodeInstanceTriggerStart, void,                                                       \
    (void **, ZelCompositionRenderedLayers, ZelKey, ZelModifierKey, ZelBoolean, ZelCompositionTriggerVoid,      \
     ZelCompositionTriggerVoid))                                                                                \
  X(zel_keyboard_button2__nodeInstanceTriggerUpdate, void,                                                      \
    (void **, ZelCompositionRenderedLayers, ZelKey, ZelModifierKey, ZelBoolean, ZelCompositionTriggerVoid,      \
     ZelCompositionTriggerVoid))                                                                                \
  X(zel_keyboard_button2__nodeInstanceTriggerStop, void, (void **))                                             \
  X(zel_keyboard_button2__nodeInstanceFini, void, (void **))                                                    \
  X(zel_motion_smooth_duration_ZelReal__nodeInstanceInit, void *, (void))                                       \
  X(zel_motion_smooth_duration_ZelReal__nodeInstanceFini, void, (void **))                                      \
  X(zel_syphon_send__nodeInstanceInit, void *, (ZelText))                                                       \
  X(zel_syphon_send__nodeInstanceFini, void, (void **))                                                         \
  X(zel_image_resize__nodeInstanceInit, void *, (void))                                                         \
  X(zel_image_resize__nodeInstanceFini, void, (void **))                                                        \
  X(zel_layer_render_image2__nodeInstanceInit, void *, (void))                                                  \
  X(zel_layer_render_image2__nodeInstanceFini, void, (void **))

struct ZelCompositionNodeClasses {
#define ZEL_COMPOSITION_NODE_CLASS_MEMBER(name, result, parameters) result(*name) parameters;
  ZEL_COMPOSITION_NODE_CLASS_ENTRIES(ZEL_COMPOSITION_NODE_CLASS_MEMBER)
#undef ZEL_COMPOSITION_NODE_CLASS_MEMBER
};

// The real entry functions.
const ZelCompositionNodeClasses &ZelComposition_getRealNodeClasses();
// The table in use.
const ZelCompositionNodeClasses &ZelComposition_getNodeClasses();
// Installs a table (kept by pointer; NULL goes back to the real one). Only while the composition is not
// running.
void ZelComposition_setNodeClasses(const ZelCompositionNodeClasses *classes);
