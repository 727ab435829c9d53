#include "type/ZelUrl.h"

#include <http_parser.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/ZelOsStatus.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelTypeModule.h"

const char *ZelUrl__moduleDetails =
    "{\n"
    "  \"title\" : \"URL\",\n"
    "  \"description\" : \"Uniform Resource Locator.\",\n"
    "  \"keywords\" : [ \"link\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"CoreServices.framework\", \"ZelInteger\", \"ZelOsStatus\", \"ZelText\", \"ZelUrlParser\" ]\n"
    "}";

const unsigned char ZelUrl_reservedCharacters[ZelUrl_reservedCharacterCount] = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    '"',  '$',  '&',  '+',  ',',  ':',  ';',  '=',  '?',  '@',  '#',  ' ',  '%',
};

namespace {
using std::string;
using std::string_view;

bool startsWith(string_view s, string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text of a file URL after "file://" or, without the two slashes, after "file:".
string_view afterFileScheme(string_view url) { return url.substr(startsWith(url, "file://") ? 7 : 5); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// "%" and two hexadecimal digits becomes the byte, except "%00", which would end the text there; any
// other "%" is kept, so that "100%sure" stays what it was.
string decode(string_view s) {
  string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2])) {
      char byte = static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      if (byte != 0) {
        out += byte;
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

void appendEscape(string &out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

string escapePath(string_view s) {
  string out;
  for (unsigned char c : s) {
    if (memchr(ZelUrl_reservedCharacters, c, ZelUrl_reservedCharacterCount)) appendEscape(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

string escapeNonAscii(string_view s) {
  string out;
  for (unsigned char c : s) {
    if (c > 0x7f) appendEscape(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

bool containsScheme(string_view s) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !isAlpha(s[0])) return false;
  size_t i = 1;
  while (i < s.size() && (isAlpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  return i >= 2 && i < s.size() && s[i] == ':';
}

std::optional<string> passwordEntryHome(const char *user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry, *found = nullptr;
  for (;;) {
    int e = user ? getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                 : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (e == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (e || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return string(found->pw_dir);
  }
}

// HOME, or the user's entry in the password database when HOME is unset or empty.
std::optional<string> homeFolder() {
  const char *home = getenv("HOME");
  if (home && *home) return string(home);
  return passwordEntryHome(nullptr);
}

// "~" and "~/..." through HOME, "~user/..." through the password database; nothing for an unknown user.
std::optional<string> expandTilde(string_view text) {
  size_t slash = text.find('/');
  string_view user = text.substr(1, slash == string_view::npos ? string_view::npos : slash - 1);
  string_view rest = slash == string_view::npos ? string_view() : text.substr(slash);
  std::optional<string> home = user.empty() ? homeFolder() : passwordEntryHome(string(user).c_str());
  if (!home) return std::nullopt;
  return *home + string(rest);
}

// The real path, or the path as it is when it cannot be resolved (a file about to be made).
string resolve(const string &path) {
  char *real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  string r = real;
  free(real);
  return r;
}

string join(string_view folder, string_view name) {
  string r(folder);
  if (r.empty() || r.back() != '/') r += '/';
  r += name;
  return r;
}

string fileUrl(const string &path) { return "file:" + escapePath(resolve(path)); }

// The user's private temporary folder, when the environment names one other than /tmp itself.
std::optional<string> userTemporaryFolder() {
  const char *dir = getenv("TMPDIR");
  if (!dir || !*dir || strlen(dir) > 1024) return std::nullopt;
  string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d == "/tmp") return std::nullopt;
  return d;
}

// The Resources folder beside the running executable's folder, when it exists.
std::optional<string> resourcesFolder() {
  char *exe = realpath("/proc/self/exe", nullptr);
  if (!exe) return std::nullopt;
  string path = exe;
  free(exe);
  path = path.substr(0, path.rfind('/'));
  char *real = realpath((path + "/../Resources").c_str(), nullptr);
  if (!real) return std::nullopt;
  string r = real;
  free(real);
  struct stat st;
  if (stat(r.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return r;
}

string relativeFileUrl(string_view text, int flags) {
  const char *wd = ZelGetWorkingDirectory();
  if (wd && *wd && strcmp(wd, "/") != 0) return fileUrl(join(wd, text));
  std::optional<string> resources = resourcesFolder();
  if (!resources) return fileUrl(join("/", text));
  if (flags & ZelUrlNormalize_ForSaving)
    if (std::optional<string> home = homeFolder()) return fileUrl(join(*home + "/Desktop", text));
  return fileUrl(join(*resources, text));
}

ZelText registered(const string &s) { return ZelText_make(s.c_str()); }

ZelText registeredRange(const char *url, const struct http_parser_url &u, http_parser_url_fields field) {
  if (!(u.field_set & (1 << field))) return nullptr;
  return registered(string(url + u.field_data[field].off, u.field_data[field].len));
}

// The empty URL that every JSON value without text reads as. Permanent, so that a list's default
// element, which its reader does not own, costs nothing.
ZelUrl emptyUrl() {
  static ZelUrl empty = [] {
    char *s = static_cast<char *>(calloc(1, 1));
    ZelRegisterF(s, free, __FILE__, __LINE__, __func__, "url");
    ZelRegisterSingletonF(s, __FILE__, __LINE__, __func__, "url");
    return s;
  }();
  return empty;
}

struct Parts {
  std::optional<string> scheme, user, host, path, query, fragment;
  ZelInteger port = 0;
  bool hasPort = false;
};

// File URLs that the URL parser refuses: a scheme with an empty host ("file:///tmp"), the single-slash
// form ("file:/tmp"), blanks, and texts too long for its 16-bit offsets.
Parts parseFileUrl(string_view url) {
  Parts p;
  p.scheme = "file";
  string_view rest = url.substr(5);
  if (startsWith(rest, "//")) {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    string_view authority = rest.substr(0, end);
    rest = end == string_view::npos ? string_view() : rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != string_view::npos) {
      p.user = string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    size_t colon = authority.rfind(':');
    if (colon != string_view::npos && colon + 1 < authority.size() &&
        authority.find_first_not_of("0123456789", colon + 1) == string_view::npos &&
        authority.size() - colon - 1 <= 5) {
      p.port = atoi(string(authority.substr(colon + 1)).c_str());
      p.hasPort = true;
      authority = authority.substr(0, colon);
    }
    if (!authority.empty()) p.host = string(authority);
  }
  size_t hash = rest.find('#');
  if (hash != string_view::npos) {
    p.fragment = string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != string_view::npos) {
    p.query = string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.empty()) p.path = string(rest);
  return p;
}

void setText(ZelText *out, const std::optional<string> &value) {
  if (out) *out = value ? registered(*value) : nullptr;
}

bool equalsIgnoringCase(const std::optional<string> &s, const char *lower) {
  return s && strcasecmp(s->c_str(), lower) == 0;
}

// The status code of the file-system family that fits an errno, or 0 when none does.
int32_t statusForErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return -43;
    case ENAMETOOLONG: return -37;
    default: return 0;
  }
}
}  // namespace

extern "C" ZelUrl ZelUrl_makeFromJson(json_object *js) {
  // One with a NUL would be cut there: it names some other place.
  if (!json_object_is_type(js, json_type_string) || json_object_get_string_len(js) == 0 || zelJsonHasNul(js))
    return emptyUrl();
  char *s = strdup(json_object_get_string(js));
  ZelRegisterF(s, free, __FILE__, __LINE__, __func__, "url");
  return s;
}

extern "C" json_object *ZelUrl_getJson(ZelUrl value) { return json_object_new_string(value ? value : ""); }
extern "C" ZelUrl ZelUrl_makeFromString(const char *text) { return zelMakeFromString(text, ZelUrl_makeFromJson); }
extern "C" char *ZelUrl_getString(ZelUrl value) { return zelGetString(value, ZelUrl_getJson); }

extern "C" char *ZelUrl_getSummary(ZelUrl value) {
  ZelText cut = ZelText_truncateWithEllipsis(value, 1024, ZelTextEllipsis_AtEnd);
  char *s = strdup(cut ? cut : "");
  if (cut != value) {
    ZelRetain(cut);
    ZelRelease(cut);
  }
  return s;
}

extern "C" void ZelUrl_retain(ZelUrl value) { ZelRetain(value); }
extern "C" void ZelUrl_release(ZelUrl value) { ZelRelease(value); }
extern "C" bool ZelUrl_areEqual(ZelUrl a, ZelUrl b) { return ZelText_areEqual(a, b); }
extern "C" bool ZelUrl_isLessThan(ZelUrl a, ZelUrl b) { return ZelText_isLessThan(a, b); }

extern "C" bool ZelUrl_urlContainsScheme(const char *text) { return text && containsScheme(text); }
extern "C" ZelText ZelUrl_escapePosixPath(const char *path) { return registered(escapePath(path ? path : "")); }
extern "C" ZelText ZelUrl_escapeUTF8(const char *text) { return registered(escapeNonAscii(text ? text : "")); }
extern "C" ZelText ZelUrl_decodeRFC3986(const char *text) { return registered(decode(text ? text : "")); }

extern "C" ZelUrl ZelUrl_normalize(ZelUrl url, int flags) {
  if (!url) return nullptr;
  ZelRetain(url);
  string text = url;
  if (startsWith(text, "file:")) text = decode(afterFileScheme(text));

  string result;
  if (containsScheme(text)) {
    for (char c : text) {
      if (c == ' ') result += "%20";
      else result += c;
    }
  } else if (startsWith(text, "~")) {
    // A user the password database does not know leaves "~name" a name in the working directory.
    std::optional<string> expanded = expandTilde(text);
    result = expanded ? fileUrl(*expanded) : relativeFileUrl(text, flags);
  } else if (startsWith(text, "/")) {
    if (!(flags & ZelUrlNormalize_ForSaving) && startsWith(text, "/tmp/") && access(text.c_str(), F_OK) != 0)
      if (std::optional<string> tmp = userTemporaryFolder()) text = *tmp + text.substr(4);
    result = fileUrl(text);
  } else if (flags & ZelUrlNormalize_AssumeHttp) {
    result = "http://" + text;
  } else {
    result = relativeFileUrl(text, flags);
  }

  // One trailing slash goes, but the root stays "file:/".
  if (!result.empty() && result.back() == '/' && result != "file:/") result.pop_back();
  ZelUrl normalized = registered(escapeNonAscii(result));
  ZelRelease(url);
  return normalized;
}

extern "C" bool ZelUrl_getParts(ZelUrl url, ZelText *scheme, ZelText *user, ZelText *host, ZelInteger *port,
                                ZelText *path, ZelText *query, ZelText *fragment) {
  auto fail = [&] {
    for (ZelText *out : {scheme, user, host, path, query, fragment})
      if (out) *out = nullptr;
    if (port) *port = 0;
    return false;
  };
  if (!url || !*url) return fail();
  size_t length = strlen(url);

  struct http_parser_url u;
  http_parser_url_init(&u);
  // The parser's offsets are 16 bits wide: longer texts would come back as wrong ranges.
  if (length < 65536 && http_parser_parse_url(url, length, 0, &u) == 0) {
    if (scheme) *scheme = registeredRange(url, u, UF_SCHEMA);
    if (user) *user = registeredRange(url, u, UF_USERINFO);
    if (host) *host = registeredRange(url, u, UF_HOST);
    if (path) *path = registeredRange(url, u, UF_PATH);
    if (query) *query = registeredRange(url, u, UF_QUERY);
    if (fragment) *fragment = registeredRange(url, u, UF_FRAGMENT);
    if (port) {
      std::optional<string> s;
      if (u.field_set & (1 << UF_SCHEMA)) s = string(url + u.field_data[UF_SCHEMA].off, u.field_data[UF_SCHEMA].len);
      *port = (u.field_set & (1 << UF_PORT)) ? u.port : equalsIgnoringCase(s, "http") ? 80
                                                  : equalsIgnoringCase(s, "https")  ? 443
                                                                                   : 0;
    }
    return true;
  }

  string_view text(url, length);
  if (startsWith(text, "data:")) {
    fail();
    if (scheme) *scheme = registered("data");
    return true;
  }
  if (!startsWith(text, "file:/")) return fail();
  Parts p = parseFileUrl(text);
  setText(scheme, p.scheme);
  setText(user, p.user);
  setText(host, p.host);
  setText(path, p.path);
  setText(query, p.query);
  setText(fragment, p.fragment);
  if (port) *port = p.hasPort ? p.port : 0;
  return true;
}

extern "C" ZelText ZelUrl_getPosixPath(ZelUrl url) {
  if (!url || !startsWith(url, "file:")) return nullptr;
  return registered(decode(afterFileScheme(url)));
}

extern "C" bool ZelUrl_getFileParts(ZelUrl url, ZelText *path, ZelText *folder, ZelText *fileName,
                                    ZelText *extension) {
  if (!path || !folder || !fileName || !extension) return false;
  *path = *folder = *fileName = *extension = nullptr;
  if (!url || !*url || !startsWith(url, "file:")) return false;
  string p = decode(afterFileScheme(url));

  size_t slash = p.rfind('/');
  string file = slash == string::npos ? p : p.substr(slash + 1);
  size_t dot = file.rfind('.');
  *path = registered(p);
  if (slash != string::npos) *folder = registered(p.substr(0, slash + 1));
  *fileName = registered(dot == string::npos ? file : file.substr(0, dot));
  if (dot != string::npos) *extension = registered(file.substr(dot + 1));
  return true;
}

extern "C" bool ZelUrl_isRelativePath(ZelUrl url) {
  return url && *url && !containsScheme(url) && url[0] != '~' && url[0] != '/';
}

extern "C" bool ZelUrl_isBundle(ZelUrl url) {
  if (!url || !*url || !startsWith(url, "file:")) return false;
  string path = decode(afterFileScheme(url));
  if (path.empty()) {
    ZEL_LOG("Error: Couldn't check '%s': Invalid URL.", url);
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    int32_t status = statusForErrno(e);
    char *reason = status ? ZelOsStatus_getText(status) : strdup(strerror(e));
    ZEL_LOG("Error: Couldn't check '%s': %s", url, reason ? reason : "");
    free(reason);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;

  while (path.size() > 1 && path.back() == '/') path.pop_back();
  string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot != string::npos) {
    string ext = name.substr(dot + 1);
    for (const char *bundle : {"app", "bundle", "framework", "plugin"})
      if (strcasecmp(ext.c_str(), bundle) == 0) return true;
  }
  struct stat info;
  return stat((path + "/Contents/Info.plist").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

extern "C" ZelUrl ZelUrl_appendFileExtension(ZelUrl url, json_object *extensions) {
  string u = url ? url : "";
  size_t count = json_object_is_type(extensions, json_type_array) ? json_object_array_length(extensions) : 0;
  if (count == 0) return registered(u);

  size_t dot = u.rfind('.');
  if (dot != string::npos) {
    string ext = u.substr(dot + 1);
    for (char &c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (size_t i = 0; i < count; ++i) {
      json_object *candidate = json_object_array_get_idx(extensions, i);
      if (candidate && ext == zelJsonView(candidate)) return registered(u);
    }
  }
  json_object *first = json_object_array_get_idx(extensions, 0);
  if (!first || zelJsonHasNul(first)) return registered(u);
  return registered(u + "." + json_object_get_string(first));
}
