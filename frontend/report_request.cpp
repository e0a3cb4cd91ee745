#include "report_request.h"
