// Winsock calls over the BSD socket layer: Winsock's records and error codes outside,
// file descriptors and errno inside.
#include "platform/winapi/winsock.h"
#include "platform/winapi/winsock_posix.h"

#include <errno.h>
#include <string.h>

// Each call checks its Winsock arguments, hands plain integers to a wsx helper that does the
// system work, and turns a failure into a Winsock code stored in ws_lastError. The return value
// tells the caller only that something failed; WSAGetLastError then supplies the reason. Success
// paths leave the stored code alone, so it means something only straight after a failure. A SOCKET
// is the file descriptor itself, cast on the way in and out, so no handle table has to be kept in
// step.
static int ws_lastError;
static int ws_started;

static int WS_ErrorFromErrno(int e) {
    switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a second case for it would not compile
    // there.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // An errno without a case of its own still yields a nonzero code, so a failed call does not
    // read as "no error".
    default: return WSAEINVAL;
    }
}

// Returns SOCKET_ERROR so that callers can record the error and leave in one statement.
static int WS_Fail(int e) {
    ws_lastError = WS_ErrorFromErrno(e);
    return SOCKET_ERROR;
}

// Winsock reports an ICMP port-unreachable on a datagram socket as a reset.
static int WS_DatagramFail(int e) {
    // Used by sendto and recvfrom. connect goes through WS_Fail instead, so a refused connection
    // there stays WSAECONNREFUSED.
    if (e == ECONNREFUSED) {
        ws_lastError = WSAECONNRESET;
        return SOCKET_ERROR;
    }
    return WS_Fail(e);
}

int WSAStartup(WORD version, WSADATA *data) {
    // The major version is the low byte: 0x0202 passes, while 0x0100 has major 0 and is rejected.
    // The code is the return value itself and ws_lastError is not touched.
    if ((version & 0xff) < 1) return WSAVERNOTSUPPORTED;
    if (data) {
        memset(data, 0, sizeof(*data));
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
        strcpy(data->szDescription, "BSD sockets");
        strcpy(data->szSystemStatus, "Running");
        data->iMaxSockets = 1024;
        data->iMaxUdpDg = 65467;
    }
    // Startups are counted, even with null data: after two of them, two cleanups succeed and a
    // third fails with WSANOTINITIALISED.
    ws_started++;
    return 0;
}

int WSACleanup(void) {
    if (!ws_started) {
        ws_lastError = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    ws_started--;
    return 0;
}

int WSAGetLastError(void) { return ws_lastError; }
void WSASetLastError(int error) { ws_lastError = error; }

SOCKET socket(int af, int type, int protocol) {
    int kind;
    // Protocol 0 picks the default for the socket type, so it is accepted beside the explicit one.
    if (af == AF_INET && type == SOCK_DGRAM && (protocol == IPPROTO_UDP || protocol == 0))
        kind = wsx::KIND_UDP;
    else if (af == AF_INET && type == SOCK_STREAM && (protocol == IPPROTO_TCP || protocol == 0))
        kind = wsx::KIND_TCP;
    else if (af == AF_IPX && type == SOCK_DGRAM)
        kind = wsx::KIND_IPX;
    else {
        // A raw AF_INET socket gets WSAEPROTONOSUPPORT, since the family is known but the
        // combination is not; AF_INET6 gets WSAEAFNOSUPPORT.
        ws_lastError = af == AF_INET ? WSAEPROTONOSUPPORT : WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    int error = 0;
    int fd = wsx::Open(kind, &error);
    if (fd < 0) {
        // The return value of WS_Fail is dropped because this function signals failure with
        // INVALID_SOCKET.
        WS_Fail(error);
        return INVALID_SOCKET;
    }
    return (SOCKET)fd;
}

int closesocket(SOCKET s) {
    // Close reports its reason through errno rather than an out parameter, so errno must be read
    // before another call can change it.
    if (wsx::Close((int)s) < 0) return WS_Fail(errno);
    return 0;
}

int ioctlsocket(SOCKET s, long command, u_long *argument) {
    if (command != FIONBIO || !argument) {
        ws_lastError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    int error = 0;
    // Any nonzero argument selects non-blocking mode, and zero restores blocking.
    if (wsx::SetNonBlocking((int)s, *argument != 0, &error) < 0) return WS_Fail(error);
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char *value, int length) {
    if (level != SOL_SOCKET || name != SO_BROADCAST || !value || length < (int)sizeof(int)) {
        ws_lastError = WSAENOPROTOOPT;
        return SOCKET_ERROR;
    }
    int on;
    // value is a char pointer with no promised alignment, so the int is copied out rather than
    // read through a cast.
    memcpy(&on, value, sizeof(on));
    int error = 0;
    if (wsx::SetBroadcast((int)s, on != 0, &error) < 0) return WS_Fail(error);
    return 0;
}

// Only IPv4 socket addresses exist below; anything else is an unsupported family.
static int WS_IPv4(const struct sockaddr *address, int length, uint32_t *ip, uint16_t *port) {
    // The length is tested before sa_family is read, so a short buffer is never looked into. On
    // failure the last error is already set, and callers return SOCKET_ERROR directly instead of
    // going through WS_Fail, which would overwrite it.
    if (!address || length < (int)sizeof(sockaddr_in)) {
        ws_lastError = WSAEFAULT;
        return 0;
    }
    if (address->sa_family != AF_INET) {
        ws_lastError = WSAEAFNOSUPPORT;
        return 0;
    }
    // Address and port are passed on in the byte order of the sockaddr, without swapping.
    const sockaddr_in *in = (const sockaddr_in *)address;
    *ip = in->sin_addr.s_addr;
    *port = in->sin_port;
    return 1;
}

int bind(SOCKET s, const struct sockaddr *address, int length) {
    uint32_t ip;
    uint16_t port;
    if (!WS_IPv4(address, length, &ip, &port)) return SOCKET_ERROR;
    int error = 0;
    if (wsx::BindIPv4((int)s, ip, port, &error) < 0) return WS_Fail(error);
    return 0;
}

int connect(SOCKET s, const struct sockaddr *address, int length) {
    uint32_t ip;
    uint16_t port;
    if (!WS_IPv4(address, length, &ip, &port)) return SOCKET_ERROR;
    int error = 0;
    if (wsx::ConnectIPv4((int)s, ip, port, &error) < 0) return WS_Fail(error);
    return 0;
}

int sendto(SOCKET s, const char *data, int length, int flags, const struct sockaddr *to, int tolength) {
    uint32_t ip;
    uint16_t port;
    if (!WS_IPv4(to, tolength, &ip, &port)) return SOCKET_ERROR;
    int error = 0;
    int n = wsx::SendToIPv4((int)s, data, length, ip, port, &error);
    if (n < 0) return WS_DatagramFail(error);
    return n;
}

int WSAPoll(WSAPOLLFD *fds, u_long count, int timeout) {
    int list[16] = {}, readable[16] = {};
    // The clamp keeps the loops inside the two 16-entry arrays; the limit and the array sizes must
    // change together.
    int n = count > 16 ? 16 : (int)count;
    for (int i = 0; i < n; i++) {
        list[i] = (int)fds[i].fd;
        // Cleared before the wait, so a timeout or an error leaves no stale events behind.
        fds[i].revents = 0;
    }
    int error = 0;
    int ready = wsx::WaitReadable(list, n, timeout, readable, &error);
    if (ready < 0) return WS_Fail(error);
    for (int i = 0; i < n; i++)
        if (readable[i] && (fds[i].events & POLLRDNORM)) fds[i].revents = POLLRDNORM;
    return ready;
}

int recvfrom(SOCKET s, char *data, int length, int flags, struct sockaddr *from, int *fromlength) {
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    int n = wsx::RecvFromIPv4((int)s, data, length, &ip, &port, &error);
    if (n < 0) return WS_DatagramFail(error);
    // The sender's address is optional. Without room for a whole sockaddr_in, from and fromlength
    // stay untouched and the data is still returned.
    if (from && fromlength && *fromlength >= (int)sizeof(sockaddr_in)) {
        sockaddr_in *in = (sockaddr_in *)from;
        memset(in, 0, sizeof(*in));
        in->sin_family = AF_INET;
        // Stored unswapped, mirroring WS_IPv4, so the result can be passed straight to sendto as a
        // reply address.
        in->sin_port = port;
        in->sin_addr.s_addr = ip;
        *fromlength = sizeof(sockaddr_in);
    }
    return n;
}

int send(SOCKET s, const char *data, int length, int flags) {
    int error = 0;
    int n = wsx::Send((int)s, data, length, &error);
    if (n < 0) return WS_Fail(error);
    return n;
}

int recv(SOCKET s, char *data, int length, int flags) {
    int error = 0;
    int n = wsx::Recv((int)s, data, length, &error);
    // Only a negative count is an error; zero is returned to the caller as it is.
    if (n < 0) return WS_Fail(error);
    return n;
}

int gethostname(char *name, int length) {
    if (wsx::HostName(name, length) < 0) {
        ws_lastError = WSAEFAULT;
        return SOCKET_ERROR;
    }
    return 0;
}

struct hostent *gethostbyname(const char *name) {
    // The result lives in static storage: the caller must not free it, and the next successful
    // lookup overwrites it. The pointer arrays have one extra slot for the closing null.
    static wsx::resolved_t resolved;
    static char *aliases[WSX_MAX_ALIASES + 1];
    static char *addressList[WSX_MAX_ADDRESSES + 1];
    static hostent entry;
    if (!name) {
        ws_lastError = WSAEFAULT;
        return nullptr;
    }
    switch (wsx::Resolve(name, &resolved)) {
    case wsx::RESOLVE_OK: break;
    case wsx::RESOLVE_TRY_AGAIN: ws_lastError = WSATRY_AGAIN; return nullptr;
    case wsx::RESOLVE_NO_RECOVERY: ws_lastError = WSANO_RECOVERY; return nullptr;
    case wsx::RESOLVE_NO_DATA: ws_lastError = WSANO_DATA; return nullptr;
    default: ws_lastError = WSAHOST_NOT_FOUND; return nullptr;
    }
    // The lists point into resolved rather than copying it. With two addresses, slots 0 and 1
    // point at them and slot 2 holds the null that ends the list.
    for (int i = 0; i < resolved.aliasCount; i++) aliases[i] = resolved.aliases[i];
    aliases[resolved.aliasCount] = nullptr;
    for (int i = 0; i < resolved.addressCount; i++) addressList[i] = (char *)&resolved.addresses[i];
    addressList[resolved.addressCount] = nullptr;
    entry.h_name = resolved.name;
    entry.h_aliases = aliases;
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = addressList;
    return &entry;
}

u_long inet_addr(const char *text) {
    uint32_t address;
    if (!text || !wsx::ParseDotted(text, &address)) return INADDR_NONE;
    return address;
}

// 0x1234 becomes 0x123412 after the shifts, and the cast trims it to 0x3412. Swapping twice
// restores the value, so ntohs can reuse this.
u_short htons(u_short v) { return (u_short)((v << 8) | (v >> 8)); }
u_short ntohs(u_short v) { return htons(v); }
// Each term moves one byte: 0x11223344 gives 0x44000000, 0x330000, 0x2200 and 0x11, which combine
// to 0x44332211.
u_long htonl(u_long v) { return ((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >> 8) & 0xff00) | (v >> 24); }
u_long ntohl(u_long v) { return htonl(v); }
