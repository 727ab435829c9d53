#pragma once
// HTML to plain text.

#include "type/ZelText.h"

struct _xmlError;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelTextHtml__moduleDetails;

// The HTML parser's error handler: logs "Error: <message> (line <n>)".
void ZelXmlError(void *context, struct _xmlError *error);

// The text content of `text` read as HTML, without style sheets and scripts: a new registered text,
// or NULL for NULL and for HTML that cannot be parsed.
ZelText ZelText_removeHtml(ZelText text);

#ifdef __cplusplus
}
#endif
