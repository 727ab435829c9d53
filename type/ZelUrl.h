#pragma once
// URLs: registered UTF-8 texts, exactly like ZelText. A file URL is "file:" followed by the absolute path
// (reading also accepts "file://"). Paths keep ":" as it is: a colon in a URL's path is a colon in the
// file's name.

#include <stdbool.h>

#include "type/ZelInteger.h"
#include "type/ZelText.h"

struct json_object;

typedef const char *ZelUrl;
typedef const struct ZelList_ZelUrl_struct *ZelList_ZelUrl;

// Flags of ZelUrl_normalize.
enum {
  // The URL names a file about to be written: a missing path under /tmp stays there, and a relative path
  // goes onto the user's desktop when the working directory is the root of a bundled application.
  ZelUrlNormalize_ForSaving = 1,
  // A text without a scheme that is not a path is a web address.
  ZelUrlNormalize_AssumeHttp = 2,
};

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelUrl__moduleDetails;

// The bytes that ZelUrl_escapePosixPath escapes: 0x01 to 0x1F, then " $ & + , : ; = ? @ # space %.
#define ZelUrl_reservedCharacterCount 44
extern const unsigned char ZelUrl_reservedCharacters[ZelUrl_reservedCharacterCount];

// Any JSON but a non-empty string gives the empty URL (never NULL).
ZelUrl ZelUrl_makeFromJson(struct json_object *js);
struct json_object *ZelUrl_getJson(ZelUrl value);
ZelUrl ZelUrl_makeFromString(const char *text);
char *ZelUrl_getString(ZelUrl value);
// The URL, cut to 1024 characters with an ellipsis at the end.
char *ZelUrl_getSummary(ZelUrl value);
void ZelUrl_retain(ZelUrl value);
void ZelUrl_release(ZelUrl value);
bool ZelUrl_areEqual(ZelUrl a, ZelUrl b);
bool ZelUrl_isLessThan(ZelUrl a, ZelUrl b);

// One canonical URL for what a user typed: an absolute "file:" URL with escaped reserved characters for
// paths (relative, "~", "~user", file URLs), a network URL with escaped spaces for texts with a scheme;
// every byte above 0x7F percent-escaped. The caller holds `url` during the call. NULL for NULL.
ZelUrl ZelUrl_normalize(ZelUrl url, int flags);
// Whether the text begins with a scheme: a letter, at least one more letter, digit, "+", "-" or ".",
// then ":".
bool ZelUrl_urlContainsScheme(const char *text);
ZelText ZelUrl_escapePosixPath(const char *path);
ZelText ZelUrl_escapeUTF8(const char *text);
// Every "%" and two hexadecimal digits becomes that byte; a "%" without two digits after it, and "%00",
// stay as they are.
ZelText ZelUrl_decodeRFC3986(const char *text);

// Splits a URL; each out pointer may be NULL. Text parts are new registered texts, or NULL when the URL
// lacks them; the port is the URL's own, else 80 for http, 443 for https, 0 otherwise. False for an
// empty URL or one that cannot be parsed.
bool ZelUrl_getParts(ZelUrl url, ZelText *scheme, ZelText *user, ZelText *host, ZelInteger *port, ZelText *path,
                     ZelText *query, ZelText *fragment);
// The decoded path of a file URL; NULL for any other URL.
ZelText ZelUrl_getPosixPath(ZelUrl url);
// The path, the folder up to and including its last "/", the file name before its last "." and the
// extension after it (NULL without a dot). False for an empty or non-file URL; all four out pointers
// are required.
bool ZelUrl_getFileParts(ZelUrl url, ZelText *path, ZelText *folder, ZelText *fileName, ZelText *extension);
bool ZelUrl_isRelativePath(ZelUrl url);

// Whether a file URL names a bundle: a directory whose name ends in .app, .bundle, .framework or .plugin,
// or that holds Contents/Info.plist.
bool ZelUrl_isBundle(ZelUrl url);
// The URL unchanged when its extension (compared in lower case) is one of the JSON array's; otherwise
// the URL with "." and the array's first extension appended. A new registered URL.
ZelUrl ZelUrl_appendFileExtension(ZelUrl url, struct json_object *extensions);

#ifdef __cplusplus
}
#endif
