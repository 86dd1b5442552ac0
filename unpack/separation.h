// The archive copied out of the installer into "TEMPINST.ZEV", and its check.
#pragma once

#include <stdint.h>

extern const char kTemporaryArchiveName[];  // "TEMPINST.ZEV"

void SeparateArchive(int32_t archiveStart);
void CheckIndex();
