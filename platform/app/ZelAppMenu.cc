// The application menu as a model: installed, swapped back and searched for key equivalents.

#include <mutex>
#include <vector>

#include "platform/app/ZelApp.h"

namespace {

// Every installation still in place, the latest last, with the menu it found. Windows become and resign
// main on different connections (GTK's, the application's), so a restore may come after a later
// installation: it takes out its own installation and leaves the later one where it is.
struct Installation {
  ZelAppMenuRef menu;
  ZelAppMenuRef previous;
};

struct Menus {
  std::mutex mutex;
  std::vector<Installation> installed;
  ZelAppMenuRef current() const { return installed.empty() ? nullptr : installed.back().menu; }
};

Menus &menus() {
  static auto *m = new Menus;
  return *m;
}

const ZelAppMenuItem *findKey(const ZelAppMenu &menu, const std::string &key, uint64_t modifiers) {
  for (const ZelAppMenuItem &item : menu.items) {
    if (!item.enabled) continue;
    if (!item.keyEquivalent.empty() && item.keyEquivalent == key && item.modifierMask == modifiers) return &item;
    if (item.submenu)
      if (const ZelAppMenuItem *found = findKey(*item.submenu, key, modifiers)) return found;
  }
  return nullptr;
}

}  // namespace

ZelAppMenuRef ZelApp_setMenuItems(const std::vector<ZelAppMenuItem> &items) {
  auto menu = std::make_shared<ZelAppMenu>();
  menu->items = items;
  Menus &m = menus();
  std::lock_guard<std::mutex> lock(m.mutex);
  ZelAppMenuRef previous = m.current();
  m.installed.push_back({std::move(menu), previous});
  return previous;
}

void ZelApp_setMenu(const ZelAppMenuRef &menu) {
  Menus &m = menus();
  std::lock_guard<std::mutex> lock(m.mutex);
  // The latest installation that found this menu (none too) is the one being undone.
  for (auto i = m.installed.rbegin(); i != m.installed.rend(); ++i) {
    if (i->previous != menu) continue;
    m.installed.erase(std::next(i).base());
    return;
  }
}

ZelAppMenuRef ZelApp_getMenu(void) {
  Menus &m = menus();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.current();
}

extern "C" bool ZelApp_performKeyEquivalent(const char *key, uint64_t modifierMask) {
  if (!key || !*key) return false;
  ZelAppMenuRef menu = ZelApp_getMenu();
  if (!menu) return false;
  const ZelAppMenuItem *item = findKey(*menu, key, modifierMask);
  if (!item) return false;
  if (item->action) item->action();
  return true;
}
