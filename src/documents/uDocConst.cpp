#include "documents/uDocConst.h"

// The status values are stored by number in places; keep them where they are.
static_assert(dsDraft == 0 && dsComplete == 1 && dsFreeze == 2);
static_assert(iaCancel == 0 && iaNext == 1 && iaError == 2 && iaClose == 3);
