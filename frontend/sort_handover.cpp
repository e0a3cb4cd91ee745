#include "sort_handover.h"
