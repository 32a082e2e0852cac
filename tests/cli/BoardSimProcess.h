// Moved to tests/support; kept so that tests including it by this name still build.
#pragma once
#include "support/BoardSimProcess.h"
