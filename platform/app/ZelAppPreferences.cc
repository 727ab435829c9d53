#include "platform/app/ZelPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/heap/ZelFile.h"

namespace {
constexpr off_t kMaxPreferencesBytes = 1 << 20;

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
  // A FIFO or a link under the user's name must not hang start-up or lead elsewhere.
  struct stat st;
  int fd = ZelFile_openOwn(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return false;
  std::string text;
  if (st.st_size > 0 && st.st_size <= kMaxPreferencesBytes) {
    text.resize(static_cast<size_t>(st.st_size));
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  close(fd);
  std::istringstream in(text);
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
