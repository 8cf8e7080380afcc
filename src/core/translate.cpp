#include "core/translate.h"
