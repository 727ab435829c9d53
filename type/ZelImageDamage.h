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

// Test hooks: the changes captures tell. -1 tells none (every frame is new all over: the whole-frame
// road); 0, the default, tells them as they are; N > 0 takes each changed rectangle's top N rows away (a
// broken damage path, which the comparison with whole frames must catch). Read from ZEL_TEST_DAMAGE
// ("off" or a number of rows) when set.
int ZelImage_getDamageTesting();
void ZelImage_setDamageTesting(int mode);
