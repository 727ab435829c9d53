#pragma once
// Manufacturer names of the three-letter Plug and Play ids that EDID data carries.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelPnpId__moduleDetails;

// The manufacturer's name for a 16-bit EDID manufacturer id (three 5-bit letters, bit 15 ignored), or the
// three letters themselves when the id is not in the table. Newly allocated, never NULL; free it.
char *ZelPnpId_getString(uint16_t id);

#ifdef __cplusplus
}
#endif
