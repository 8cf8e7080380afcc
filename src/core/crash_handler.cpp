#include "core/crash_handler.h"
