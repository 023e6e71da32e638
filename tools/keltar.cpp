// keltar: inspection and control of the data path from the host's shell.
#include "rix_cli.h"

static char cmdbuffer[KELTAR_CMDBUFFER_SIZE];

int main(int argc, char **argv)
{
    return rix_tool_main(&rix_tool_keltar, cmdbuffer, sizeof(cmdbuffer), argc, argv);
}
