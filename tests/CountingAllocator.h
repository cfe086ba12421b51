// The counting allocator: replacements of every global operator new and
// delete that count the calls made on a thread marked as the audio thread
// (util/RealTime.h) and otherwise behave as the standard ones. It is a
// test-only build unit: a test program gets it by linking
// velbrin_counting_allocator (tests/CMakeLists.txt).
#pragma once

// True in a program that links the counting allocator. A test that asserts
// "nothing allocated" asserts this first: calling it also makes the link
// fail where the allocator is missing, so the assertion cannot pass vacuously.
bool CountingAllocatorInstalled();
