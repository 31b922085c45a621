#pragma once
// Program versions ("1.20", "2.0.3") compared as numbers, part by part from
// the left: "1.3" is older than "1.20". A missing part counts as 0, so
// "1.20" and "1.20.0" are the same version; the digits at the start of a
// part are its number ("20b" is 20). The empty text is older than any
// version.
#include <QString>

// Negative when a is older than b, 0 when they are the same version,
// positive when a is newer.
int CompareVersions(const QString& a, const QString& b);
