// The Direct3D 12 interface identifiers: the Windows import libraries do not define them, so
// they are made here from the SDK header's declarations. The platform layer defines its own.
#ifdef _WIN32
#include <initguid.h>

#include "platform/d3d12.h"
#endif
