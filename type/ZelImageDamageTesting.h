#pragma once
// Test hooks of the changes images carry (type/ZelImageDamage.h); only tests and benchmarks set them.

// The changes captures tell. -1 tells none (every frame is new all over: the whole-frame road); 0, the
// default, tells them as they are; N > 0 takes each changed rectangle's top N rows away (a broken damage
// path, which the comparison with whole frames must catch).
int ZelImage_getDamageTesting();
void ZelImage_setDamageTesting(int mode);
