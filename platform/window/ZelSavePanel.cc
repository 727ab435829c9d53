#include "platform/window/ZelSavePanel.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/heap/ZelFile.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelGtkDialogs.h"

namespace {

struct Runners {
  std::mutex mutex;
  ZelSavePanelRunner panel;
  ZelAlertRunner alert;
};

Runners &runners() {
  static auto *r = new Runners;
  return *r;
}

bool fail(ZelFileError *error, int code, const std::string &message) {
  if (error) *error = {code, message};
  return false;
}

std::string describe(const char *what, const std::string &path, int err) {
  return std::string(what) + " \"" + path + "\": " + strerror(err);
}

// Copies `from` to a new file beside `to`, then renames it into place, so that `to` is never half written.
bool copyInto(const std::string &from, const std::string &to, ZelFileError *error) {
  std::string temporary = to + ".partial";
  // `from` is in the temporary folder, which every user writes.
  int in = ZelFile_openOwn(from.c_str(), O_RDONLY, nullptr);
  if (in < 0) {
    int e = errno;
    return fail(error, e, std::string("Couldn't open \"") + from + "\": " + ZelFile_describeError(e));
  }
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    close(in);
    return fail(error, e, describe("Couldn't create", temporary, e));
  }
  char buffer[1 << 16];
  bool ok = true;
  int e = 0;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false, e = errno;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false, e = errno ? errno : EIO;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0 && ok) ok = false, e = errno;
  if (ok && rename(temporary.c_str(), to.c_str()) != 0) ok = false, e = errno;
  if (!ok) {
    unlink(temporary.c_str());
    return fail(error, e, describe("Couldn't write", to, e));
  }
  unlink(from.c_str());
  return true;
}

bool moveOver(const std::string &from, const std::string &to, ZelFileError *error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EXDEV) return copyInto(from, to, error);
  int e = errno;
  return fail(error, e, describe("Couldn't move the file to", to, e));
}

}  // namespace

ZelSavePanelRunner ZelSavePanel_setRunner(ZelSavePanelRunner runner) {
  Runners &r = runners();
  std::lock_guard<std::mutex> lock(r.mutex);
  ZelSavePanelRunner previous = std::move(r.panel);
  r.panel = std::move(runner);
  return previous;
}

ZelAlertRunner ZelAlert_setRunner(ZelAlertRunner runner) {
  Runners &r = runners();
  std::lock_guard<std::mutex> lock(r.mutex);
  ZelAlertRunner previous = std::move(r.alert);
  r.alert = std::move(runner);
  return previous;
}

std::optional<std::string> ZelSavePanel_run(const ZelSavePanelOptions &options) {
  ZelSavePanelRunner runner;
  {
    Runners &r = runners();
    std::lock_guard<std::mutex> lock(r.mutex);
    runner = r.panel;
  }
  return runner ? runner(options) : ZelGtkDialogs_runSavePanel(options);
}

void ZelAlert_run(const std::string &message, const std::string &detail) {
  ZelAlertRunner runner;
  {
    Runners &r = runners();
    std::lock_guard<std::mutex> lock(r.mutex);
    runner = r.alert;
  }
  if (runner)
    runner(message, detail);
  else
    ZelGtkDialogs_runAlert(message, detail);
}

bool ZelFile_move(const std::string &from, const std::string &to, ZelFileError *error) {
  auto exists = [&] {
    return fail(error, ZelFileErrorExists,
                "\"" + to + "\" couldn't be saved because a file with that name already exists.");
  };
  // Never over a file that appears meanwhile: the rename itself refuses to replace.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return exists();
  if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
    int e = errno;
    return fail(error, e, describe("Couldn't move the file to", to, e));
  }
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return exists();
  return moveOver(from, to, error);
}

bool ZelFile_replace(const std::string &to, const std::string &from, ZelFileError *error) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) {
    int e = errno;
    return fail(error, e, describe("Couldn't read", from, e));
  }
  return moveOver(from, to, error);
}
