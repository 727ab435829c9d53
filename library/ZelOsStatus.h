#pragma once
// Messages for the 32-bit status codes that platform calls report.
//
// Layers on this platform map their own failures onto the table where a family fits (a missing file is
// -43, a bad file name -37), so the log lines read the same everywhere.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelOsStatus__moduleDetails;

// The table's text for a known code; otherwise the code's four bytes between single quotes when all are
// printable ASCII; otherwise the signed decimal number. Allocated for the caller, who frees it.
char *ZelOsStatus_getText(int32_t status);

#ifdef __cplusplus
}
#endif
