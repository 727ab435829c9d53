#pragma once
// Application preferences: one small key-value file per preferences domain,
// $XDG_CONFIG_HOME/<domain>.conf (~/.config when unset), with lines "key = value" and "#" comments.

extern "C" {
// The integer value of the key; false (and *value untouched) when the domain or key has none.
bool ZelPreferences_getAppInteger(const char *key, const char *domain, long *value);
}

#include <string>

// The text value of the key (blanks around it dropped); false (and *value untouched) when there is none.
bool ZelPreferences_getAppText(const char *key, const char *domain, std::string *value);
// Sets the key to a one-line text (the domain's file made when missing, 0600, replaced whole by a rename,
// so a reader never sees half of it); false, with nothing changed, when the file cannot be written or the
// text holds a line break or a NUL.
bool ZelPreferences_setAppText(const char *key, const char *domain, const std::string &value);
