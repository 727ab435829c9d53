#include "platform/app/ZelPreferences.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The domain's file as read: where its text lives (the file, or where its link leads) and the text.
struct Contents {
  std::string path;   // what a write replaces
  bool exists = false;
  mode_t mode = 0600;
  std::string text;
  std::string fault;  // why it was not read; empty when it was (or there is none)
};

Contents readFile(const std::string &name) {
  Contents c;
  c.path = name;
  const std::string what = "the settings file " + name;
  struct stat link;
  if (lstat(name.c_str(), &link) != 0) {
    if (errno != ENOENT) c.fault = what + " cannot be read (" + strerror(errno) + ")";
    return c;
  }
  c.exists = true;
  if (S_ISLNK(link.st_mode)) {
    // A link the user made (a dotfiles folder) is followed to the file it names, which is then read and
    // replaced in its own folder, so the link stays. A link of anyone else leads nowhere.
    if (link.st_uid != geteuid()) {
      c.fault = what + " is a symbolic link of another user";
      return c;
    }
    char target[PATH_MAX];
    if (!realpath(name.c_str(), target)) {
      int error = errno;
      ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
      target[n > 0 ? n : 0] = 0;
      c.fault = what + " is a symbolic link to " + target +
                (error == ENOENT ? ", which does not exist" : std::string(", which cannot be followed (") +
                                                                  strerror(error) + ")");
      return c;
    }
    c.path = target;
  }
  // The file itself is not followed again, nor read when it is a FIFO (which would block the start) or
  // a file of another user.
  struct stat st;
  int fd = ZelFile_openOwn(c.path.c_str(), O_RDONLY, &st);
  if (fd < 0) {
    c.fault = what + (c.path != name ? " (" + c.path + ")" : "") + " cannot be read: " + ZelFile_describeError(errno);
    return c;
  }
  // The file may hold the screen cast's token: the owner's bits stay, nobody else reads it.
  c.mode = (st.st_mode & 0700) | 0600;
  if (st.st_size > kMaxPreferencesBytes) {
    c.fault = what + " is over 1 MiB (" + std::to_string(st.st_size) + " bytes)";
  } else if (st.st_size > 0) {
    c.text.resize(static_cast<size_t>(st.st_size));
    if (!ZelFile_readAt(fd, c.text.data(), c.text.size(), 0)) {
      c.text.clear();
      c.fault = what + " could not be read whole (it changed while it was read)";
    }
  }
  close(fd);
  return c;
}

bool isKeyLine(const std::string &line, const char *key) {
  if (trim(line).rfind('#', 0) == 0) return false;
  size_t eq = line.find('=');
  return eq != std::string::npos && trim(line.substr(0, eq)) == key;
}

// The last setting of the key (the last one holds), as text.
bool findValue(const std::string &text, const char *key, std::string *value) {
  std::istringstream in(text);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (!isKeyLine(line, key)) continue;
    *value = trim(line.substr(line.find('=') + 1));
    found = true;
  }
  return found;
}

bool writeAll(int fd, const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

bool fail(std::string *why, const std::string &text) {
  if (why) *why = text;
  return false;
}
}  // namespace

extern "C" bool ZelPreferences_getAppInteger(const char *key, const char *domain, long *value) {
  if (!validDomain(key, domain)) return false;
  std::string path = fileFor(domain);
  if (path.empty()) return false;
  std::istringstream in(readFile(path).text);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (!isKeyLine(line, key)) continue;
    std::string text = trim(line.substr(line.find('=') + 1));
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno) continue;
    *value = v;  // the last setting of a key holds
    found = true;
  }
  return found;
}

bool ZelPreferences_getAppText(const char *key, const char *domain, std::string *value, std::string *why) {
  if (!validDomain(key, domain) || !value) return false;
  std::string path = fileFor(domain);
  if (path.empty()) return false;
  Contents c = readFile(path);
  if (!c.fault.empty()) return fail(why, c.fault);
  return findValue(c.text, key, value);
}

bool ZelPreferences_setAppText(const char *key, const char *domain, const std::string &value, std::string *why) {
  if (!validDomain(key, domain) || std::string(key).find_first_of("=#\n\r") != std::string::npos)
    return fail(why, std::string("\"") + (domain ? domain : "") + "\" and \"" + (key ? key : "") +
                         "\" name no setting");
  if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    return fail(why, "the value holds a line break or a NUL");
  std::string name = fileFor(domain);
  if (name.empty()) return fail(why, "neither XDG_CONFIG_HOME nor HOME is set");
  // What cannot be read is not rewritten: it would lose every line the user wrote.
  Contents c = readFile(name);
  if (!c.fault.empty()) return fail(why, c.fault + ", so it is left as it is");
  // Every other line stays; the key's lines become one.
  std::istringstream in(c.text);
  std::string line, text;
  bool written = false;
  while (std::getline(in, line)) {
    if (isKeyLine(line, key)) {
      if (written) continue;
      line = std::string(key) + " = " + value;
      written = true;
    }
    text += line + "\n";
  }
  if (!written) text += std::string(key) + " = " + value + "\n";
  if (text.size() > size_t(kMaxPreferencesBytes))
    return fail(why, "the settings file " + name + " would grow over 1 MiB, so it is left as it is");
  std::string folder = c.path.substr(0, c.path.rfind('/'));
  if (!c.exists) mkdir(folder.c_str(), 0700);  // ~/.config may not exist yet
  // Written beside the file it replaces: a rename does not cross file systems, and a link stays a link.
  std::string temporary = c.path + ".new.XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(why, "the settings file " + name + " cannot be written in " + folder + " (" + strerror(errno) + ")");
  int error = 0;
  if (fchmod(fd, c.mode) != 0 || !writeAll(fd, text) || fsync(fd) != 0) error = errno ? errno : EIO;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temporary.c_str(), c.path.c_str()) != 0) error = errno;
  if (error) {
    unlink(temporary.c_str());
    return fail(why, "the settings file " + name + " cannot be written (" + strerror(error) + ")");
  }
  return true;
}
