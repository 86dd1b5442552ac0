// The program's own memory, as far as the host lets it be managed.
#pragma once

// Tells the host that the program has read the data from start to end and will
// not read it again, so its pages need not stay resident. The data is unchanged:
// a later read simply brings the pages back.
void ReleaseReadData(const void* start, const void* end);
