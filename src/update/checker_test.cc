#include "update/checker.h"
