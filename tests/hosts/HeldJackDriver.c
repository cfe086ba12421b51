/* Preloaded into jackd by the hosts tests: holds the server's load of its
 * dummy driver for the seconds VELBRIN_HOLD_JACK_DRIVER names, as a loaded
 * machine may hold it. jackd opens the driver's module twice: first to read
 * its description, before the server starts, then to load it once the
 * server's sockets are up and clients are answered; the second is held.
 * Says so on standard error (the server's log). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* dlopen(const char* file, int flags) {
  static int opened = 0;
  void* (*real)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  const char* seconds = getenv("VELBRIN_HOLD_JACK_DRIVER");
  if (file && seconds && strstr(file, "jack_dummy") && ++opened == 2) {
    fprintf(stderr, "the driver's load is held for %s s\n", seconds);
    sleep((unsigned)atoi(seconds));
  }
  return real(file, flags);
}
