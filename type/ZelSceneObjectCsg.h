#pragma once
// Solid geometry on scene objects: every operand is flattened into one world-space triangle mesh, combined
// by the solid-geometry engine, and the result comes back as one new mesh object (individual triangles with
// unshared vertices, the default shader, no name, id 0). Shaders, names, blend modes, vertex colours, lines
// and points of the operands are lost. The operands are converted concurrently; the engine runs on the
// calling thread. No one may change the operands during a call.

#include "library/csgjs.h"
#include "type/ZelSceneObject.h"

extern "C" {

// The thickness of a plane for a quality of 0 to 1: 1 for 0 or less (and NaN), 10^(-5 quality) between,
// 0.00001 for 1 or more.
float convertQualityToEpsilon(float quality);

// NULL for an empty list. A list of one object gives that object itself: the same handle, unchanged and NOT
// retained (unlike every other result, which is new with a count of zero).
ZelSceneObject ZelSceneObject_union(ZelList_ZelSceneObject objects, float quality);
// As the union. An operand without triangles clips nothing, so the intersection with it is the other operand.
ZelSceneObject ZelSceneObject_intersect(ZelList_ZelSceneObject objects, float quality);
// a minus b.
ZelSceneObject ZelSceneObject_subtract(ZelSceneObject a, ZelSceneObject b, float quality);
}

// The object's triangles in world space; the empty model for NULL, or for a tree with lines or points.
csgjs_model ZelSceneObject_getCsgjsModel(ZelSceneObject object);
// A new mesh object; an empty model gives a mesh without vertices and without GL buffers.
ZelSceneObject ZelSceneObject_makeFromCsgjsModel(const csgjs_model &model);
