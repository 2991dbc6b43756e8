// Entry points under the ECW network client's names that reach no server.
#ifndef VELL_INTERNALFORMATS_ECW_VELL_CNET_STUB_H
#define VELL_INTERNALFORMATS_ECW_VELL_CNET_STUB_H

extern "C" {

// 47: "An invalid parameter was used"; no connection is made and `connection` is cleared.
int NCScnetCreateEx(char const* url, void** connection, void* packet, int length, void* receiveCallback,
                    void* sentCallback, void* callbackData, char const* dllName);
// Sends nothing: 0 (false).
int NCScnetSendPacket(void* connection, void* packet, int length, void* callbackData, int* requeue);
void NCScnetInit(void);
void NCScnetShutdown(void);
void NCScnetDestroy(void* connection);
void NCScnetSetRecvCB(void* connection, void* receiveCallback, void* callbackData);
void NCScnetSetSentCB(void* connection, void* sentCallback);
void NCScnetSetIISDLLName(char const* name);
}

#endif
