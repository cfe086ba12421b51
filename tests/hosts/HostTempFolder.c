/* Preloaded into jalv by the hosts tests: a folder made from a template
 * in /tmp (jalv's /tmp/jalv-XXXXXX, whose path is built into jalv, so no
 * TMPDIR moves it) is made in the folder VELBRIN_HOST_TEMP names instead,
 * inside the test's own folder: it goes with the test, and with the test
 * program's folder when an ending signal ends the program, however jalv
 * ended (killed, or dying in its own teardown). The caller is handed the
 * path made, as mkdtemp hands it its template; the template's X's are
 * replaced as they would have been. Where the folder cannot be made there,
 * the call fails as mkdtemp fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char* mkdtemp(char* template) {
  char* (*real)(char*) = (char* (*)(char*))dlsym(RTLD_NEXT, "mkdtemp");
  static const char kTmp[] = "/tmp/";
  const size_t tmp = sizeof kTmp - 1;
  const char* folder = getenv("VELBRIN_HOST_TEMP");
  if (!real || !folder || folder[0] != '/' || strncmp(template, kTmp, tmp) != 0 ||
      strchr(template + tmp, '/') || strlen(template) < tmp + 6)
    return real ? real(template) : NULL;
  const size_t size = strlen(folder) + 1 + strlen(template + tmp) + 1;
  char* moved = malloc(size); /* the caller keeps it as its folder's path */
  if (!moved) {
    errno = ENOMEM;
    return NULL;
  }
  snprintf(moved, size, "%s/%s", folder, template + tmp);
  if (!real(moved)) {
    const int error = errno;
    free(moved);
    errno = error;
    return NULL;
  }
  memcpy(template + strlen(template) - 6, moved + strlen(moved) - 6, 6);
  return moved;
}
