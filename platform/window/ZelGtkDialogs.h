#pragma once
// The GTK 3 save panel and alert (main thread). GTK starts at the first use; without a display (or when
// GTK cannot reach it) the panel is cancelled and the alert is logged.

#include <optional>
#include <string>

#include "platform/window/ZelSavePanel.h"

bool ZelGtkDialogs_isAvailable();
std::optional<std::string> ZelGtkDialogs_runSavePanel(const ZelSavePanelOptions &options);
void ZelGtkDialogs_runAlert(const std::string &message, const std::string &detail);
