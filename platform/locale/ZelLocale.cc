#include "platform/locale/ZelLocale.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

const char *categoryVariable(int category) {
  switch (category) {
    case LC_CTYPE: return "LC_CTYPE";
    case LC_NUMERIC: return "LC_NUMERIC";
    case LC_TIME: return "LC_TIME";
    case LC_COLLATE: return "LC_COLLATE";
    case LC_MONETARY: return "LC_MONETARY";
    case LC_MESSAGES: return "LC_MESSAGES";
    default: return nullptr;
  }
}

const char *nonEmptyVariable(const char *name) {
  const char *v = name ? getenv(name) : nullptr;
  return v && *v ? v : nullptr;
}

std::string currentName(int category) {
  const char *v = nonEmptyVariable("LC_ALL");
  if (!v) v = nonEmptyVariable(categoryVariable(category));
  if (!v) v = nonEmptyVariable("LANG");
  return v ? v : "C.UTF-8";
}

// "en_US.UTF-8@euro" -> "en_US"; the C library's own names become "C".
std::string identifierOf(const std::string &name) {
  std::string id = name.substr(0, name.find_first_of(".@"));
  if (id.empty() || id == "POSIX") id = "C";
  return id;
}

locale_t tryLocale(const std::string &name) { return newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0)); }

}  // namespace

extern "C" char *ZelLocale_copyCurrentName(int category) { return strdup(currentName(category).c_str()); }

extern "C" char *ZelLocale_copyCurrentIdentifier(int category) {
  return strdup(identifierOf(currentName(category)).c_str());
}

extern "C" locale_t ZelLocale_newCLocale(const char *name) {
  std::string n = name && *name ? name : "C.UTF-8";
  if (locale_t l = tryLocale(n)) return l;
  if (n.find('.') == std::string::npos) {
    std::string withCodeset = n;
    size_t at = withCodeset.find('@');
    withCodeset.insert(at == std::string::npos ? withCodeset.size() : at, ".UTF-8");
    if (locale_t l = tryLocale(withCodeset)) return l;
  }
  if (locale_t l = tryLocale("C.UTF-8")) return l;
  return tryLocale("C");
}

extern "C" locale_t ZelLocale_getCLocale(const char *name) {
  static auto *mutex = new std::mutex;
  static auto *cache = new std::map<std::string, locale_t>;
  std::string key = name ? name : "";
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  locale_t l = ZelLocale_newCLocale(name);
  cache->emplace(key, l);
  return l;
}

extern "C" const char *ZelLocale_getName(locale_t locale) {
  if (!locale) return "C";
  return nl_langinfo_l(NL_LOCALE_NAME(LC_CTYPE), locale);
}
