#pragma once
// Make List of layers (zel.list.make.2.ZelLayer), apart from the other element types so that code which
// knows layers only as opaque handles can still include zel.list.make.h.

#include "node/zel.list/zel.list.make.h"
#include "type/ZelLayer.h"
#include "type/list/ZelList_ZelLayer.h"

extern "C" {
ZEL_LIST_MAKE_DECLARE(2, ZelLayer)
}
