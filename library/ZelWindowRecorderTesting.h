#pragma once
// Test hooks of the window recorder.

// Replaces the clock that stamps frames (seconds; NULL puts the heap library's clock back).
void ZelWindowRecorder_setClockForTesting(double (*clock)(void));
