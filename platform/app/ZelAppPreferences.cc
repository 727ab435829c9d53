#include "platform/app/ZelPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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


bool validDomain(const char *key, const char *domain) {
  // The domain names a file in the configuration folder, so it may not climb out of it.
  return key && *key && domain && *domain && std::string(domain).find('/') == std::string::npos && domain[0] != '.';
}

// The domain file's text; empty when there is none (or it is no regular file of this user).
std::string readFile(const std::string &path) {
  // A FIFO or a link under the user's name must not hang start-up or lead elsewhere.
  struct stat st;
  int fd = ZelFile_openOwn(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return {};
  std::string text;
  if (st.st_size > 0 && st.st_size <= kMaxPreferencesBytes) {
    text.resize(static_cast<size_t>(st.st_size));
    if (!ZelFile_readAt(fd, text.data(), text.size(), 0)) text.clear();
  }
  close(fd);
  return text;
}

// The last setting of the key (the last one holds), as text.
bool findValue(const std::string &text, const char *key, std::string *value) {
  std::istringstream in(text);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (trim(line).rfind('#', 0) == 0) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
    *value = trim(line.substr(eq + 1));
    found = true;
  }
  return found;
}
}  // namespace

extern "C" bool ZelPreferences_getAppInteger(const char *key, const char *domain, long *value) {
  if (!validDomain(key, domain)) return false;
  std::string path = fileFor(domain);
  if (path.empty()) return false;
  std::istringstream in(readFile(path));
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

bool ZelPreferences_getAppText(const char *key, const char *domain, std::string *value) {
  if (!validDomain(key, domain) || !value) return false;
  std::string path = fileFor(domain);
  return !path.empty() && findValue(readFile(path), key, value);
}

bool ZelPreferences_setAppText(const char *key, const char *domain, const std::string &value) {
  if (!validDomain(key, domain) || value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos ||
      std::string(key).find_first_of("=#\n\r") != std::string::npos)
    return false;
  std::string path = fileFor(domain);
  if (path.empty()) return false;
  // Every other line stays; the key's lines become one.
  std::istringstream in(readFile(path));
  std::string line, text;
  bool written = false;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (trim(line).rfind('#', 0) != 0 && eq != std::string::npos && trim(line.substr(0, eq)) == key) {
      if (written) continue;
      line = std::string(key) + " = " + value;
      written = true;
    }
    text += line + "\n";
  }
  if (!written) text += std::string(key) + " = " + value + "\n";
  size_t slash = path.rfind('/');
  std::string folder = path.substr(0, slash);
  mkdir(folder.c_str(), 0700);  // ~/.config may not exist yet
  std::string temporary = path + ".new." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += size_t(n);
  }
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
