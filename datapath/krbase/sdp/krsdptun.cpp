// (being built)
#include "krsdptun.h"
