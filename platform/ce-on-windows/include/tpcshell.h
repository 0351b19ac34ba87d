// The Smartphone's keys, over the real <windows.h>: the CE stand-in's declarations, Esc the Back key.
#pragma once

#include "../../wince/include/tpcshell.h"
