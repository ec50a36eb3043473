// SPDX-License-Identifier: ISC
#include "entropy/seedwell.h"

int main(int argc, char** argv) { return entropy::seedwell_main(argc, argv); }
