// corvald: the agent.
//   corvald [-f] [-d WORD [LEVEL]] [AIPC-INTERFACE]
#include "dpa_module.h"

int main(int argc, char **argv) { return dpa_main(argc, argv); }
