// What wkget reads from a download's range plan when the download has ended.
#pragma once
#include "components/wkResourceState.h"

// Whether the whole resource arrived: the transfer ended well (with or without
// warnings) and, when the size is known, every range holds all of its bytes and
// together they hold the size. A plan whose total is right while one range falls
// short (another holding more than it asked for) is not complete.
bool PlanComplete(TwkResourceStateList& Plan);
