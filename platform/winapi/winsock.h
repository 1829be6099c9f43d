// Our stand-in for the part of Winsock 1.1 that the platform layer's socket code calls,
// implemented over BSD sockets. Values, records and error codes are Winsock's own, so
// the caller is written exactly as it would be on Windows. Facilities Linux lacks (IPX)
// fail the way Winsock fails when the protocol is not installed.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;   // 32 bits on this target, as on Windows
typedef unsigned short WORD;
// The type is unsigned, so a failed socket() cannot be caught with a test for less than zero;
// compare with INVALID_SOCKET, which is all bits set.
typedef unsigned int SOCKET;
static_assert(sizeof(u_long) == 4, "u_long is 32 bits as on Windows");

#ifndef MAKEWORD
// The first argument lands in the low byte: MAKEWORD(1, 2) gives 0x0201. Both arguments are cut to
// 8 bits before they are joined.
#define MAKEWORD(low, high) ((WORD)(((unsigned char)(low)) | ((WORD)((unsigned char)(high))) << 8))
#endif

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

#define AF_UNSPEC 0
#define AF_INET 2
// Linux numbers this family 4, so the value needs translating before it reaches a system call.
// AF_INET is 2 on both sides.
#define AF_IPX 6
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define NSPROTO_IPX 1000

// This level and the option below differ from Linux's own numbers (1 and 6), so neither may be
// handed to the system unchanged.
#define SOL_SOCKET 0xffff
#define SO_BROADCAST 0x0020
#define FIONBIO ((long)0x8004667e)

#define INADDR_ANY ((u_long)0x00000000)
// The same bit pattern as INADDR_BROADCAST, so a caller of inet_addr that tests for it cannot tell
// bad text from 255.255.255.255.
#define INADDR_NONE 0xffffffff
#define INADDR_BROADCAST ((u_long)0xffffffff)

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

// Both text arrays have one byte more than their named length, for the terminating zero.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
};

struct in_addr {
    u_long s_addr;
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

// Port and address are held in network byte order. The eight bytes of sin_zero bring the record to
// the 16 bytes of the generic sockaddr, so pointers to the two can be cast.
struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in layout");

// The fields add up without padding: 2 + 4 + 6 + 2 = 14 bytes, with the socket number at offset
// 12.
struct SOCKADDR_IPX {
    short sa_family;
    char sa_netnum[4];
    char sa_nodenum[6];
    unsigned short sa_socket;
};
static_assert(sizeof(SOCKADDR_IPX) == 14, "SOCKADDR_IPX layout");

// The two short fields are int in the Linux record of the same name, so the system's hostent
// cannot be passed off as this one.
struct hostent {
    char *h_name;
    char **h_aliases;
    short h_addrtype;
    short h_length;
    char **h_addr_list;
};

// Error codes (WSAGetLastError).
#define WSABASEERR 10000
// The codes up to WSAEHOSTUNREACH are 10000 plus the classic BSD number, not the Linux one:
// WSAEWOULDBLOCK is 10035, while EWOULDBLOCK on Linux is 11. An errno therefore has to be mapped
// by name, not by adding WSABASEERR.
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

int WSAStartup(WORD version, WSADATA *data);
int WSACleanup(void);
int WSAGetLastError(void);
void WSASetLastError(int error);

// These declarations have C++ linkage, so their linker names differ from those of the C library's
// functions with the same spelling.
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long command, u_long *argument);
int setsockopt(SOCKET s, int level, int name, const char *value, int length);
int bind(SOCKET s, const struct sockaddr *address, int length);
int connect(SOCKET s, const struct sockaddr *address, int length);
int sendto(SOCKET s, const char *data, int length, int flags, const struct sockaddr *to, int tolength);
int recvfrom(SOCKET s, char *data, int length, int flags, struct sockaddr *from, int *fromlength);
int send(SOCKET s, const char *data, int length, int flags);
int recv(SOCKET s, char *data, int length, int flags);

// Waiting for sockets: WSAPoll with the read-readiness flag.
#define POLLRDNORM 0x0100
struct WSAPOLLFD {
    SOCKET fd;
    short events;
    short revents;
};
int WSAPoll(WSAPOLLFD *fds, u_long count, int timeout);

int gethostname(char *name, int length);
struct hostent *gethostbyname(const char *name);
u_long inet_addr(const char *text);
u_short htons(u_short v);
u_short ntohs(u_short v);
u_long htonl(u_long v);
u_long ntohl(u_long v);
