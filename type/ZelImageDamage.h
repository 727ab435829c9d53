#pragma once
// The changes an image carries along the frame road (platform/ZelDamage.h): set by the step that makes
// the image, before it is handed on, and read by the steps after it.

#include <memory>

#include "platform/ZelDamage.h"
#include "type/ZelImage.h"

// The image's changes; nullptr when unknown (all of it changed) or for NULL.
const zel::damage::Damage *ZelImage_getDamage(ZelImage image);
void ZelImage_setDamage(ZelImage image, std::shared_ptr<const zel::damage::Damage> damage);
// A content no picture of the process had before.
uint64_t ZelImage_newContent();
