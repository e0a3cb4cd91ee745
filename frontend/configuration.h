// The mailer configuration (hubmail.aut) and the address limits of the
// environment (MAXZONE, MINZONE, ONLYNET).
#pragma once

#include "run_context.h"

void readMailerConfiguration(RunContext& context);
void readAddressFilter(RunContext& context);
