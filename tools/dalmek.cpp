// dalmek: settings of the data path from the host's shell.
#include "rix_cli.h"

static char cmdbuffer[RIX_TOOL_CMDBUFFER_SIZE];

int main(int argc, char **argv)
{
    return rix_tool_main(&rix_tool_dalmek, cmdbuffer, sizeof(cmdbuffer), argc, argv);
}
