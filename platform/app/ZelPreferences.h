#pragma once
// Application preferences: one small key-value file per preferences domain,
// $XDG_CONFIG_HOME/<domain>.conf (~/.config when unset), with lines "key = value" and "#" comments.

extern "C" {
// The integer value of the key; false (and *value untouched) when the domain or key has none.
bool ZelPreferences_getAppInteger(const char *key, const char *domain, long *value);
}
