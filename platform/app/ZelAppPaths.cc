// Where the application's frameworks are, and what it is called.

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/app/ZelApp.h"

namespace {

bool isDirectory(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// The folder of this library (the bundle's lib/).
std::string libraryFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&ZelGetFrameworkPath), &info) || !info.dli_fname) return "";
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return "";
  std::string path = resolved;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string findFrameworkPath() {
  if (const char *set = getenv("ZEL_FRAMEWORK_PATH")) return set;
  std::string folder = libraryFolder();
  return !folder.empty() && isDirectory(folder + "/Zel.framework") ? folder : "";
}

}  // namespace

extern "C" const char *ZelGetFrameworkPath(void) {
  static const std::string *path = new std::string(findFrameworkPath());
  return path->c_str();
}

extern "C" const char *ZelGetRunnerFrameworkPath(void) {
  static const std::string *path = [] {
    const char *set = getenv("ZEL_RUNNER_FRAMEWORK_PATH");
    return new std::string(set ? set : "");
  }();
  return path->c_str();
}

extern "C" char *ZelApp_getName(void) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return strdup("");
  path[n] = '\0';
  const char *slash = strrchr(path, '/');
  return strdup(slash ? slash + 1 : path);
}
