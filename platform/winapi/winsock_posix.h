// The BSD socket calls under the Winsock stand-in, with neutral types so that this
// header and the system's socket headers never meet the Winsock declarations.
#pragma once

#ifndef BROMAK_INSIDE_WINAPI
#error "platform/winapi/winsock_posix.h is private to platform/winapi/"
#endif

#include <stdint.h>

namespace wsx {

enum socket_kind { KIND_UDP, KIND_TCP, KIND_IPX };

// Every call returns -1 on failure with the system's errno in *error.
int Open(int kind, int *error);
int Close(int fd);
int SetNonBlocking(int fd, int on, int *error);
int SetBroadcast(int fd, int on, int *error);
// Addresses and ports in network byte order.
int BindIPv4(int fd, uint32_t address, uint16_t port, int *error);
int ConnectIPv4(int fd, uint32_t address, uint16_t port, int *error);
int SendToIPv4(int fd, const void *data, int length, uint32_t address, uint16_t port, int *error);
int RecvFromIPv4(int fd, void *data, int length, uint32_t *address, uint16_t *port, int *error);
int Send(int fd, const void *data, int length, int *error);
// Waits up to msec (negative: without end) until one of the descriptors can be read;
// readable[i] says which. The count of readable ones, 0 on time-out.
int WaitReadable(const int *fds, int count, int msec, int *readable, int *error);
int Recv(int fd, void *data, int length, int *error);

enum resolve_error { RESOLVE_OK, RESOLVE_NOT_FOUND, RESOLVE_TRY_AGAIN, RESOLVE_NO_RECOVERY, RESOLVE_NO_DATA };

#define WSX_MAX_ADDRESSES 16
#define WSX_MAX_ALIASES 8

struct resolved_t {
    char name[256];
    char aliases[WSX_MAX_ALIASES][256];
    int aliasCount;
    uint32_t addresses[WSX_MAX_ADDRESSES];   // network byte order
    int addressCount;
};

int HostName(char *name, int length);
// IPv4 addresses of a name; the host's own name answers with its interfaces'
// addresses, as Windows does.
int Resolve(const char *name, resolved_t *out);
int ParseDotted(const char *text, uint32_t *address);

}   // namespace wsx
