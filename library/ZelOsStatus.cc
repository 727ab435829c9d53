#include "library/ZelOsStatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *ZelOsStatus__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelOsStatus\",\n"
    "  \"dependencies\" : [ \"CoreFoundation.framework\" ]\n"
    "}";

namespace {
constexpr int32_t fourCharCode(const char (&c)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
                              static_cast<uint32_t>(static_cast<unsigned char>(c[3])));
}

struct Entry {
  int32_t code;
  const char *text;
};

constexpr Entry table[] = {
    {0, "(no error)"},

    // Graphics and display services.
    {1000, "Failure."},
    {1001, "Illegal argument."},
    {1002, "Invalid connection."},
    {1003, "Invalid context."},
    {1004, "Cannot complete."},
    {1006, "Not implemented."},
    {1007, "Range check."},
    {1008, "Type check."},
    {1010, "Invalid operation."},
    {1011, "None available."},

    // Hardware and media-device services.
    {fourCharCode("!buf"), "The buffer passed to the function is too small or invalid."},
    {fourCharCode("!dat"), "The object doesn't support the requested format."},
    {fourCharCode("!dev"), "The device ID passed to the function doesn't refer to a valid device."},
    {fourCharCode("!hog"), "The device is exclusively in use by another process."},
    {fourCharCode("!obj"), "The object ID passed to the function doesn't refer to a valid object."},
    {fourCharCode("!siz"), "The size of the property data is not correct."},
    {fourCharCode("!str"), "The stream ID passed to the function doesn't refer to a valid stream."},
    {fourCharCode("!stt"), "The object is in a state that doesn't allow the operation."},
    {fourCharCode("deny"), "The process doesn't have permission to perform the operation."},
    {fourCharCode("nope"), "The requested operation couldn't be completed."},
    {fourCharCode("run "), "The function call requires that the hardware be stopped but it isn't."},
    {fourCharCode("stop"), "The function call requires that the hardware be running but it isn't."},
    {fourCharCode("unop"), "The operation is not supported by the object."},
    {fourCharCode("what"), "An unspecified error occurred."},
    {fourCharCode("who?"), "The object doesn't know about the property at the given address."},

    // Code signing.
    {-67072, "function or option not implemented in this version of the system"},
    {-67071, "invalid API object reference"},
    {-67070, "invalid or inappropriate API flag(s) specified"},
    {-67069, "a required pointer argument was NULL"},
    {-67068, "cannot find code object on disk"},
    {-67067, "cannot locate guests using this attribute set"},
    {-67066, "the attribute values given are invalid"},
    {-67065, "host has no guest with the requested attributes"},
    {-67064, "ambiguous guest specification (host has multiple guests with these attribute values)"},
    {-67063, "the code identity has been invalidated"},
    {-67062, "code object is not signed at all"},
    {-67061, "invalid signature (code or signature have been modified)"},
    {-67060, "the code signature cannot be verified on this system"},
    {-67059, "the code signature uses a format this system does not support"},
    {-67058, "a dictionary in the signature has an invalid format"},
    {-67057, "resources of the code are not sealed by its signature"},
    {-67056, "code has no resources but its signature indicates they must be present"},
    {-67055, "the sealed resource directory is invalid"},
    {-67054, "a sealed resource is missing or invalid"},
    {-67053, "the resource rules of the signature are invalid"},
    {-67052, "invalid or corrupted code requirement(s)"},
    {-67051, "unsupported type or version of code requirement(s)"},
    {-67050, "the code failed to satisfy the specified code requirement(s)"},
    {-67049, "the code object has an invalid format"},
    {-67048, "internal error in code signing subsystem"},
    {-67047, "the code host rejected the code"},
    {-67046, "the code is not a host for guests"},
    {-67045, "the signature is invalid"},
    {-67044, "the host protocol was given a relative path"},
    {-67043, "contradictory attributes were given to the host protocol"},
    {-67042, "the host protocol's dedication failed"},
    {-67041, "the host is not acting as a proxy for its guests"},
    {-67040, "the host protocol is in the wrong state for this request"},
    {-67039, "the guest is not related to the host"},
    {-67037, "the operation is not supported for this type of code"},
    {-67036, "the signature data is too large"},
    {-67035, "the host protocol was given an invalid hash"},
    {-67034, "the code on disk does not match what is running"},
    {-67033, "access to the system policy database was denied"},
    {-67032, "the system policy database could not be read"},
    {-67031, "the code was denied by system policy"},
    {-67030, "the code is signed for a different platform"},
    {-67029, "the bundle's Info.plist cannot be read or is invalid"},
    {-67028, "the bundle has no main executable file"},
    {-67027, "the bundle format is unrecognized, invalid, or unsuitable"},
    {-67026, "no code object matches the search criteria"},
    {-67025, "the file is quarantined and cannot be used"},
    {-67024, "the code has been replaced by a newer version"},
    {-67023, "the system policy database is corrupted"},
    {-67022, "the resource directory cannot be built or read"},
    {-67021, "a nested code object is not signed at all"},
    {-67020, "a nested code object is modified or invalid"},
    {-67019, "a callback returned an invalid value"},
    {-67018, "a helper program failed or could not be run"},
    {-67017, "the operation was vetoed by a callback"},
    {-67016, "the code has an invalid architecture for the library it loads"},
    {-67015, "a resource type is not supported in sealed resources"},
    {-67014, "the code object is a regular file where a bundle was expected"},
    {-67013, "the root of the app bundle holds files that are not sealed"},
    {-67012, "the resource rules are too weak to seal the bundle safely"},
    {-67011, "a .DS_Store file was found where a symbolic link is required"},
    {-67010, "the bundle format is ambiguous (could be app or framework)"},
    {-67009, "the main executable or a dynamic library is invalid"},
    {-67008, "the framework has an invalid or missing version"},
    {-67007, "the root of the framework holds files that are not sealed"},
    {-67006, "the resource envelope is obsolete"},

    // Application launching and item information.
    {-10829, "Multiple sessions are not supported"},
    {-10828, "The Classic environment is required but not available"},
    {-10827, "The executable is missing"},
    {-10826, "The user does not have permission to launch the application"},
    {-10825, "The application requires a newer system version"},
    {-10824, "No registration information is available for the item"},
    {-10823, "The item information cannot be set"},
    {-10822, "There was an error communicating with the launch server"},
    {-10821, "The application does not support the URL scheme"},
    {-10820, "The application does not claim the file's type"},
    {-10819, "The item is not registered"},
    {-10818, "A launch of the application is already in progress"},
    {-10817, "The item's data is invalid or corrupted"},
    {-10816, "The item's data is out of date"},
    {-10815, "The item's type is unknown"},
    {-10814, "Application not found (e.g., no application claims the file)"},
    {-10813, "The requested data is not available"},
    {-10812, "The launch services are not initialized"},
    {-10811, "The item is not an application"},
    {-10810, "An unknown error occurred"},
    {-10666, "The application requires garbage collection, which is not supported"},
    {-10665, "The application requires an environment that is not installed"},
    {-10664, "The application version is not compatible with this system"},
    {-10663, "The attribute cannot be set"},
    {-10662, "The attribute was not found"},
    {-10661, "The executable has an incorrect format for this system"},
    {-10660, "The application is in the Trash"},

    // Video and display timing.
    {-6692, "The operation couldn't be completed now; try again later."},
    {-6691, "The pool attributes are invalid."},
    {-6690, "A buffer couldn't be allocated from the pool."},
    {-6689, "The allocation would exceed the pool's allocation threshold."},
    {-6684, "The pixel buffer is not compatible with Metal."},
    {-6683, "The pixel buffer is not compatible with OpenGL."},
    {-6682, "The pixel buffer attributes are invalid."},
    {-6681, "The buffer size is invalid."},
    {-6680, "The pixel format is invalid or unsupported."},
    {-6673, "The display link's output callback is not set."},
    {-6672, "The display link is not running."},
    {-6671, "The display link is already running."},
    {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
    {-6663, "The requested operation is not supported."},
    {-6662, "Memory allocation for a buffer or buffer pool failed."},
    {-6661, "An invalid argument was passed to the function."},

    // File system.
    {-43, "File not found"},
    {-37, "Bad file name"},
};
static_assert(sizeof(table) / sizeof(table[0]) == 137);
}  // namespace

extern "C" char *ZelOsStatus_getText(int32_t status) {
  for (const Entry &e : table)
    if (e.code == status) return strdup(e.text);

  uint32_t u = static_cast<uint32_t>(status);
  char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
               static_cast<char>(u)};
  bool printable = true;
  for (char ch : c) printable &= ch >= ' ' && ch <= '~';

  char *s = nullptr;
  int n = printable ? asprintf(&s, "'%c%c%c%c'", c[0], c[1], c[2], c[3]) : asprintf(&s, "%d", status);
  return n < 0 ? nullptr : s;
}
