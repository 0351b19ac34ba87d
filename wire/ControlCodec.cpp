#include "ControlCodec.h"
