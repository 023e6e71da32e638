// The flow library's parts that are not built yet. Each logs that it is not
// built and answers its failure code. None is called today: the flow
// definitions, masters, templates, alternates, filters and layouts are built,
// and nothing built yet calls the transforms or the exporter.
#include "krlog.h"
