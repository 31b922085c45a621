#pragma once
// What the bytes of a database file show before the engine is asked to
// attach to it. Attaching writes to the file (the header's counters) before
// the engine meets a broken page, so a file whose own bytes show it broken
// is refused unread by the engine and left as it is for whoever repairs it.
#include <QString>

namespace db {

// The engine's code for a database file whose pages are broken; the
// refusal below carries it, so that callers tell the fault as they tell the
// engine's own.
inline constexpr long long kDatabaseCorrupt = 335544335;

// Why the file at path is a damaged database of the engine's format, in
// Italian; empty when nothing is seen (a sound file as far as its header,
// size and page types go, or one that only the engine can judge: a file
// that cannot be read, no database at all, a database of another engine
// version). Checks, cheapest first: the header page (type, page size, the
// on-disk structure version), a size that holds the header and whole pages
// only, the first page inventory page, and the type of every page (one
// byte read per page). A file whose header was lost but whose first page
// inventory page stands where a page size puts it is the engine's, damaged.
QString DatabaseFileDamage(const QString& path);

}  // namespace db
