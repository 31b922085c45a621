/*
 * Checks the arguments in two passes, so that a help request wins wherever it stands, even after
 * an unknown option.
 */
#include "platform/ToolOptions.h"

#include <cstdio>
#include <cstring>

std::optional<int> CheckToolOptions(int argc, char** argv, const char* toolName, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A lone "-" has '\0' as its second character, so it passes as a word.
    if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "%s: opzione non riconosciuta: %s\n", toolName, a);
      std::fputs(usage, stderr);
      return 2;
    }
  }
  return std::nullopt;
}
