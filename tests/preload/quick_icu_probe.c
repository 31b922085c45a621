/* Preloaded (LD_PRELOAD, set by CTest) into the test programs and every
 * process they start.
 *
 * Each start of the embedded Firebird engine looks for an ICU library by
 * asking dlopen for several hundred sonames in turn (libicuuc.so.4_19,
 * libicuuc.so.419, ... up to the version the system has), twice. Each miss
 * maps and unmaps the loader's cache, and every unmap in a process with
 * several threads interrupts each core that runs one of them: on a busy
 * machine a start of the engine costs seconds. Here a bare ICU soname that
 * no library folder holds fails at once, with the loader's own error for the
 * missing file; every other request goes to the loader unchanged, so the
 * engine ends with the same library it would find without this file. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxNames = 256 };

/* Every ICU file name in the loader's folders, read once. */
static char* names[kMaxNames];
static int nameCount;
static int incomplete; /* more names than the table holds: ask the loader */
static char firstFolder[PATH_MAX];
static pthread_once_t namesOnce = PTHREAD_ONCE_INIT;

static void addFolder(const char* begin, size_t length) {
  while (length > 0 && (begin[length - 1] == '\n' || begin[length - 1] == ' ' || begin[length - 1] == '\t'))
    --length;
  if (length == 0 || begin[0] != '/' || length >= PATH_MAX) return;
  char folder[PATH_MAX];
  memcpy(folder, begin, length);
  folder[length] = '\0';
  DIR* dir = opendir(folder);
  if (!dir) return;
  if (!firstFolder[0]) memcpy(firstFolder, folder, length + 1);
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    if (strncmp(entry->d_name, "libicu", 6) != 0) continue;
    char* copy = nameCount < kMaxNames ? strdup(entry->d_name) : NULL;
    if (copy) names[nameCount++] = copy;
    else incomplete = 1;
  }
  closedir(dir);
}

/* The folders named by a list such as LD_LIBRARY_PATH. */
static void addFolderList(const char* list) {
  while (list && *list) {
    const char* end = strchr(list, ':');
    const size_t length = end ? (size_t)(end - list) : strlen(list);
    addFolder(list, length);
    list = end ? end + 1 : NULL;
  }
}

/* The folders of one loader configuration file, one per line. */
static void addConfigFile(const char* path) {
  FILE* file = fopen(path, "re");
  if (!file) return;
  char line[PATH_MAX];
  while (fgets(line, sizeof line, file)) addFolder(line, strlen(line));
  fclose(file);
}

/* The folder of the C library and its /usr twin: the loader's own defaults. */
static void addDefaultFolders(void) {
  Dl_info info;
  if (!dladdr((void*)&strlen, &info) || !info.dli_fname) return;
  const char* slash = strrchr(info.dli_fname, '/');
  if (!slash) return;
  const size_t length = (size_t)(slash - info.dli_fname);
  addFolder(info.dli_fname, length);
  if (strncmp(info.dli_fname, "/usr/", 5) == 0) {
    addFolder(info.dli_fname + 4, length - 4);
  } else {
    char usr[PATH_MAX];
    if (snprintf(usr, sizeof usr, "/usr%.*s", (int)length, info.dli_fname) < (int)sizeof usr)
      addFolder(usr, strlen(usr));
  }
  addFolder("/lib", 4);
  addFolder("/usr/lib", 8);
}

static void findNames(void) {
  addFolderList(getenv("LD_LIBRARY_PATH"));
  addConfigFile("/etc/ld.so.conf");
  DIR* dir = opendir("/etc/ld.so.conf.d");
  if (dir) {
    struct dirent* entry;
    while ((entry = readdir(dir))) {
      const size_t length = strlen(entry->d_name);
      if (length < 6 || strcmp(entry->d_name + length - 5, ".conf") != 0) continue;
      char path[PATH_MAX];
      if (snprintf(path, sizeof path, "/etc/ld.so.conf.d/%s", entry->d_name) < (int)sizeof path)
        addConfigFile(path);
    }
    closedir(dir);
  }
  addDefaultFolders();
}

typedef void* (*DlopenFunction)(const char*, int);

void* dlopen(const char* file, int mode) {
  static DlopenFunction next;
  if (!next) next = (DlopenFunction)dlsym(RTLD_NEXT, "dlopen");
  if (!next) return NULL;
  if (!file || strncmp(file, "libicu", 6) != 0 || strchr(file, '/')) return next(file, mode);
  pthread_once(&namesOnce, findNames);
  if (incomplete || !firstFolder[0]) return next(file, mode);
  for (int i = 0; i < nameCount; ++i)
    if (strcmp(names[i], file) == 0) return next(file, mode);
  /* Nowhere: a path with a slash fails without a look into the cache. */
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", firstFolder, file) >= (int)sizeof path) return next(file, mode);
  return next(path, mode);
}
