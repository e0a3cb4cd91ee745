#include "run_sequence.h"
