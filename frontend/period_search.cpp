#include "period_search.h"
