#pragma once
// Application preferences: one small key-value file per preferences domain,
// $XDG_CONFIG_HOME/<domain>.conf (~/.config when unset), with lines "key = value" and "#" comments.
// The file may be a symbolic link of this user (a dotfiles folder): it is read and rewritten where the link
// leads. Only a regular file of this user of up to 1 MiB is read; anything else is neither read nor rewritten.

extern "C" {
// The integer value of the key; false (and *value untouched) when the domain or key has none.
bool ZelPreferences_getAppInteger(const char *key, const char *domain, long *value);
}

#include <string>

// The text value of the key (blanks around it dropped); false (and *value untouched) when there is none.
// When the domain's file is there but cannot be read, *why (may be null) says so ("the settings file
// /home/u/.config/x.conf is over 1 MiB (2000000 bytes)"); it is left empty when the key is merely missing.
bool ZelPreferences_getAppText(const char *key, const char *domain, std::string *value, std::string *why = nullptr);
// Sets the key to a one-line text: its first line becomes "key = text", its other lines go, and every other
// line (comments, order, the file's mode) stays. The file is made when missing (0600), and replaced whole by
// a rename in its own folder, so a reader never sees half of it. False, with nothing changed and *why (may be
// null) saying why, when the file cannot be read or written, or the text holds a line break or a NUL.
bool ZelPreferences_setAppText(const char *key, const char *domain, const std::string &value,
                               std::string *why = nullptr);
