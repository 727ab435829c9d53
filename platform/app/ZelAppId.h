#pragma once
// The application's id on the desktop: a reverse-domain name, as desktops require of the app id they
// show in their sharing and shortcut dialogs. The bundle's desktop file is named after it (read from
// here by platform/app/CMakeLists.txt), and the portal connection registers it.
#define ZEL_APP_ID "io.github.drellmoorquint.Drellmoorquint"
