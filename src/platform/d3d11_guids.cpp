// Interface identifiers the Windows import libraries lack; the platform layer defines its own.
#ifdef _WIN32
#include <initguid.h>
#include <guiddef.h>

DEFINE_GUID(IID_ID3D11Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0);
#endif
