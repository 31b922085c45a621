#pragma once
// The command-line manners that every tool of the project shares: the
// tools take file names and words, never options, so "--help" (or "-h")
// prints the usage and ends, and any other argument that starts with "-"
// is refused with the usage instead of being taken for a file name.
#include <optional>

// The exit code to end with (0 after the help, 2 for an unknown option),
// or nothing when the arguments may be used. usage ends with a line break.
std::optional<int> CheckToolOptions(int argc, char** argv, const char* toolName, const char* usage);
