#include "platform/app/ZelPreferences.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string fileFor(const char *domain) {
  const char *config = getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && *config)
    folder = config;
  else if (const char *home = getenv("HOME"))
    folder = std::string(home) + "/.config";
  else
    return {};
  return folder + "/" + domain + ".conf";
}
}  // namespace

extern "C" bool ZelPreferences_getAppInteger(const char *key, const char *domain, long *value) {
  // The domain names a file in the configuration folder, so it may not climb out of it.
  if (!key || !domain || !*domain || std::string(domain).find('/') != std::string::npos || domain[0] == '.')
    return false;
  std::string path = fileFor(domain);
  if (path.empty()) return false;
  std::ifstream in(path);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (trim(line).rfind('#', 0) == 0) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
    std::string text = trim(line.substr(eq + 1));
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno) continue;
    *value = v;  // the last setting of a key holds
    found = true;
  }
  return found;
}
