// The application menu as a model: installed, swapped back and searched for key equivalents.

#include <mutex>

#include "platform/app/ZelApp.h"

namespace {

struct Menus {
  std::mutex mutex;
  ZelAppMenuRef current;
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
  ZelAppMenuRef previous = std::move(m.current);
  m.current = std::move(menu);
  return previous;
}

void ZelApp_setMenu(const ZelAppMenuRef &menu) {
  if (!menu) return;
  Menus &m = menus();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.current = menu;
}

ZelAppMenuRef ZelApp_getMenu(void) {
  Menus &m = menus();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.current;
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
