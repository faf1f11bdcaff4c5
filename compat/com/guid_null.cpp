#include "com/com_api.h"

// The all-zero identifier: "no particular service or format".
extern "C" const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
