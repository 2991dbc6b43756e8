// The ECW network client replaced: only local files open, remote views never connect.
#include "InternalFormats/ECW/vell_cnet_stub.h"

namespace {
int const kInvalidParameter = 47;
} // namespace

extern "C" {

int NCScnetCreateEx(char const*, void** connection, void*, int, void*, void*, void*, char const*)
{
    if (connection != nullptr)
        *connection = nullptr;
    return kInvalidParameter;
}

int NCScnetSendPacket(void*, void*, int, void*, int*) { return 0; }

void NCScnetInit(void) {}

void NCScnetShutdown(void) {}

void NCScnetDestroy(void*) {}

void NCScnetSetRecvCB(void*, void*, void*) {}

void NCScnetSetSentCB(void*, void*) {}

void NCScnetSetIISDLLName(char const*) {}
}
