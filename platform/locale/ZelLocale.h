#pragma once
// The user's current locale, read from the environment as the C library does (LC_ALL, then the
// category's own variable, then LANG), and C locale objects that fall back when a name is not installed.

#include <locale.h>

#ifdef __cplusplus
extern "C" {
#endif

// The locale name for `category` (LC_CTYPE, LC_TIME, ...): the first non-empty of LC_ALL, the
// category's variable and LANG; "C.UTF-8" when none is set. Newly allocated; the caller frees it.
char *ZelLocale_copyCurrentName(int category);

// The locale identifier for `category` in language[_TERRITORY] form, without codeset or modifier
// ("en_US" for "en_US.UTF-8", "de_DE" for "de_DE.ISO-8859-1@euro", "C" for "C.UTF-8" and "POSIX").
// Newly allocated; the caller frees it.
char *ZelLocale_copyCurrentIdentifier(int category);

// A new locale object of every category for `name` (a locale name or an identifier; NULL or "" reads
// as "C.UTF-8"). Tries the name, then the name with ".UTF-8" when it has no codeset, then "C.UTF-8",
// then "C"; never returns 0. The caller frees it with freelocale.
locale_t ZelLocale_newCLocale(const char *name);

// Like ZelLocale_newCLocale, but made once per name and kept for the life of the process
// (the caller never frees it). Thread-safe.
locale_t ZelLocale_getCLocale(const char *name);

// The name of the locale that `locale` actually is (after any fallback), for LC_CTYPE. Borrowed.
const char *ZelLocale_getName(locale_t locale);

#ifdef __cplusplus
}
#endif
