// The editor's self-check by transcript replay ("testAutomation"); see
// AutomationCheck.cpp.
#pragma once

#include <string>

// The recorded cases, in the order the check runs them.
inline constexpr const char* kAutomationCases[] = {"Transcript-SynthNodes",
                                                   "Transcript-Subtractive"};

// Replays the case into a fresh Editor and compares its scene graph with the
// baseline: on a difference prints why, writes the new text into the
// working directory and counts a failure. A transcript that does not run is
// fatal.
void testPatchAutomation(std::string name);
// Both cases, then the equality assertion that no case ever failed in this
// process (fatal otherwise).
void testAutomation();
