// SPDX-License-Identifier: ISC
#include "check/seedwell_check.h"

int main(int argc, char** argv) { return check::seedwell_check_main(argc, argv); }
