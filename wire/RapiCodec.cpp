#include "RapiCodec.h"
