#include "platform/memory.h"

// A DOS program owns its memory outright: there is no one to hand pages back to.
void ReleaseReadData(const void*, const void*) {}
