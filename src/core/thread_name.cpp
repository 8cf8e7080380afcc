#include "core/thread_name.h"
