#pragma once
// Modal save panels and alerts, and the file moves of saving. The default runners are GTK dialogs
// (ZelGtkDialogs.h); tests install scripted runners. Main thread.

#include <functional>
#include <optional>
#include <string>

struct ZelSavePanelOptions {
  std::string title;
  std::string nameFieldLabel;
  std::string prompt;
  std::string allowedFileType;  // an extension without the dot
  std::string suggestedName;
};

// The chosen path, or nothing when the user cancels.
using ZelSavePanelRunner = std::function<std::optional<std::string>(const ZelSavePanelOptions &options)>;
// Shows an error's message and its detail until the user dismisses it.
using ZelAlertRunner = std::function<void(const std::string &message, const std::string &detail)>;

// Installs runners (an empty function puts the default back); returns the one replaced.
ZelSavePanelRunner ZelSavePanel_setRunner(ZelSavePanelRunner runner);
ZelAlertRunner ZelAlert_setRunner(ZelAlertRunner runner);
std::optional<std::string> ZelSavePanel_run(const ZelSavePanelOptions &options);
void ZelAlert_run(const std::string &message, const std::string &detail);

// A file error: the platform's code (ZelFileErrorExists when the destination exists) and its text.
constexpr int ZelFileErrorExists = 516;
struct ZelFileError {
  int code = 0;
  std::string message;
};
// Moves a file; fails with ZelFileErrorExists when `to` exists. Across file systems it copies and removes.
bool ZelFile_move(const std::string &from, const std::string &to, ZelFileError *error);
// Replaces the file at `to` with the one at `from` (which is moved).
bool ZelFile_replace(const std::string &to, const std::string &from, ZelFileError *error);
