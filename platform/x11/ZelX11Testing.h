#pragma once
// Test hook of the X base.

// Forgets the shared connection (it stays open), so that the next ZelX11_getDisplay connects to the
// server DISPLAY names then.
void ZelX11_forgetSharedDisplay();
// Forgets the servers given up for not answering (ZelX11_giveUpUnansweringServers), and the shorter
// set-up bound since then.
void ZelX11_forgetGivenUpServers();
