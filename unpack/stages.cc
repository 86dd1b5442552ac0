/*
 * Defines the observer pointer, null until set, so reports are skipped.
 */
#include "unpack/stages.h"

void (*StageObserver)(InstallStage stage, int32_t entry);
