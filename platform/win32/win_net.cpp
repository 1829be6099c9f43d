// Winsock networking: one non-blocking UDP socket and one IPX socket, address
// conversion, name resolution, the host's own addresses, and an optional SOCKS5 relay
// through which unicast UDP goes.
#include "platform/win32/win_local.h"
#include "platform/win32/win_net.h"
#include "platform/winapi/winsock.h"
#include "core/core.h"

#include <stdio.h>
#include <string.h>

// Carries the engine's datagrams over Winsock, translating between netaddr_t and socket addresses
// on the way in and out. NET_StartWinsock must succeed first; NET_ConfigureSockets then opens or
// closes the sockets according to the console variables read by NET_ReadSettings. Sending picks a
// socket by address type, while receiving polls the IP socket and then the IPX one. When
// NET_OpenSocks has completed its handshake, net_usingSocks makes both directions add or strip a
// relay header on IP traffic. The handles are file-wide state in which 0 means not open.
#define MAX_LOCAL_ADDRESSES 16
#define SOCKS_RELAY_BUFFER 4096
// Bytes in front of each relayed datagram: 2 reserved, 1 fragment number, 1 address type, 4
// address and 2 port.
#define SOCKS_HEADER 10
// Greeting and UDP-associate exchanges fit 64 bytes; the credentials message holds
// two fields of up to 255 bytes each (the protocol's own limit).
#define SOCKS_BUFFER (3 + 255 + 255)

// One buffer for either address family; sa_family, at the same place in each member, tells which
// one is valid.
union net_sockaddr_t {
    struct sockaddr sa;
    struct sockaddr_in in;
    SOCKADDR_IPX ipx;
};

static WSADATA net_winsockData;
static int net_winsockStarted;
static int net_enabled;
static SOCKET net_ipSocket;
static SOCKET net_socksSocket;
static SOCKET net_ipxSocket;
// Set only after the whole handshake has succeeded, so a failed relay leaves IP traffic going out
// directly.
static int net_usingSocks;
static struct sockaddr_in net_socksRelay;
// The first net_localIPCount rows are valid, each holding an IPv4 address in network byte order.
static byte net_localIP[MAX_LOCAL_ADDRESSES][4];
static int net_localIPCount;
static byte net_socksSendBuffer[SOCKS_RELAY_BUFFER];

static cvar_record_t *net_noudp;
static cvar_record_t *net_noipx;
static cvar_record_t *net_socksEnabled;
static cvar_record_t *net_socksServer;
static cvar_record_t *net_socksPort;
static cvar_record_t *net_socksUsername;
static cvar_record_t *net_socksPassword;

// Reads the thread's last Winsock error, so call it before another Winsock call can replace that
// value. A code without a case, zero included, gets the default text.
const char *NET_WinsockErrorName(void) {
    switch (WSAGetLastError()) {
    case WSAEINTR: return "WSAEINTR";
    case WSAEBADF: return "WSAEBADF";
    case WSAEACCES: return "WSAEACCES";
    case WSAEFAULT: return "WSAEFAULT";
    case WSAEINVAL: return "WSAEINVAL";
    case WSAEMFILE: return "WSAEMFILE";
    case WSAEWOULDBLOCK: return "WSAEWOULDBLOCK";
    case WSAEINPROGRESS: return "WSAEINPROGRESS";
    case WSAEALREADY: return "WSAEALREADY";
    case WSAENOTSOCK: return "WSAENOTSOCK";
    case WSAEDESTADDRREQ: return "WSAEDESTADDRREQ";
    case WSAEMSGSIZE: return "WSAEMSGSIZE";
    case WSAEPROTOTYPE: return "WSAEPROTOTYPE";
    case WSAENOPROTOOPT: return "WSAENOPROTOOPT";
    case WSAEPROTONOSUPPORT: return "WSAEPROTONOSUPPORT";
    case WSAESOCKTNOSUPPORT: return "WSAESOCKTNOSUPPORT";
    case WSAEOPNOTSUPP: return "WSAEOPNOTSUPP";
    case WSAEPFNOSUPPORT: return "WSAEPFNOSUPPORT";
    case WSAEAFNOSUPPORT: return "WSAEAFNOSUPPORT";
    case WSAEADDRINUSE: return "WSAEADDRINUSE";
    case WSAEADDRNOTAVAIL: return "WSAEADDRNOTAVAIL";
    case WSAENETDOWN: return "WSAENETDOWN";
    case WSAENETUNREACH: return "WSAENETUNREACH";
    case WSAENETRESET: return "WSAENETRESET";
    case WSAECONNABORTED: return "WSAECONNABORTED";
    case WSAECONNRESET: return "WSAECONNRESET";
    case WSAENOBUFS: return "WSAENOBUFS";
    case WSAEISCONN: return "WSAEISCONN";
    case WSAENOTCONN: return "WSAENOTCONN";
    case WSAESHUTDOWN: return "WSAESHUTDOWN";
    case WSAETOOMANYREFS: return "WSAETOOMANYREFS";
    case WSAETIMEDOUT: return "WSAETIMEDOUT";
    case WSAECONNREFUSED: return "WSAECONNREFUSED";
    case WSAELOOP: return "WSAELOOP";
    case WSAENAMETOOLONG: return "WSAENAMETOOLONG";
    case WSAEHOSTDOWN: return "WSAEHOSTDOWN";
    case WSASYSNOTREADY: return "WSASYSNOTREADY";
    case WSAVERNOTSUPPORTED: return "WSAVERNOTSUPPORTED";
    case WSANOTINITIALISED: return "WSANOTINITIALISED";
    case WSAEDISCON: return "WSAEDISCON";
    case WSAHOST_NOT_FOUND: return "WSAHOST_NOT_FOUND";
    case WSATRY_AGAIN: return "WSATRY_AGAIN";
    case WSANO_RECOVERY: return "WSANO_RECOVERY";
    case WSANO_DATA: return "WSANO_DATA";
    default: return "NO ERROR";
    }
}

// ---------------------------------------------------------------- addresses

static void NET_NetaddrToSockaddr(const netaddr_t *a, net_sockaddr_t *s) {
    // An address type with no branch below leaves the whole structure zero, family included.
    memset(s, 0, sizeof(*s));
    if (a->type == ADDR_BROADCAST) {
        s->in.sin_family = AF_INET;
        s->in.sin_addr.s_addr = INADDR_BROADCAST;
        // Ports are copied without swapping here and in the reverse conversion, so netaddr_t holds
        // them in network byte order.
        s->in.sin_port = a->port;
    } else if (a->type == ADDR_IP) {
        s->in.sin_family = AF_INET;
        memcpy(&s->in.sin_addr.s_addr, a->ip, 4);
        s->in.sin_port = a->port;
    } else if (a->type == ADDR_IPX) {
        s->ipx.sa_family = AF_IPX;
        // The ten bytes of ipx are the 4-byte network number followed by the 6-byte node number.
        memcpy(s->ipx.sa_netnum, a->ipx, 4);
        memcpy(s->ipx.sa_nodenum, a->ipx + 4, 6);
        s->ipx.sa_socket = a->port;
    } else if (a->type == ADDR_BROADCAST_IPX) {
        s->ipx.sa_family = AF_IPX;
        // Network 0 means the local network and a node of all 0xff bytes means every node on it.
        memset(s->ipx.sa_netnum, 0, 4);
        memset(s->ipx.sa_nodenum, 0xff, 6);
        s->ipx.sa_socket = a->port;
    }
}

static void NET_SockaddrToNetaddr(const net_sockaddr_t *s, netaddr_t *a) {
    memset(a, 0, sizeof(*a));
    if (s->sa.sa_family == AF_INET) {
        a->type = ADDR_IP;
        memcpy(a->ip, &s->in.sin_addr.s_addr, 4);
        a->port = s->in.sin_port;
    } else if (s->sa.sa_family == AF_IPX) {
        a->type = ADDR_IPX;
        memcpy(a->ipx, s->ipx.sa_netnum, 4);
        memcpy(a->ipx + 4, s->ipx.sa_nodenum, 6);
        a->port = s->ipx.sa_socket;
    } else {
        a->type = ADDR_BAD;
    }
}

// Copies two characters into a terminated string so that sscanf cannot run on into the next pair:
// "1f" gives 31. Returns 0 and leaves value alone when no hex digit can be read.
static int NET_HexPair(const char *text, int *value) {
    char pair[3] = {text[0], text[1], 0};
    unsigned v;
    if (sscanf(pair, "%x", &v) != 1) return 0;
    *value = (int)v;
    return 1;
}

static int NET_ParseSockaddr(const char *text, net_sockaddr_t *s) {
    memset(s, 0, sizeof(*s));
    // An IPX address is 8 hex digits of network, a dot and 12 hex digits of node: 8 + 1 + 12 = 21
    // characters. In "00000001.0000c0a80102" the node digits therefore start at offset 9.
    if (strlen(text) == 21 && text[8] == '.') {
        s->ipx.sa_family = AF_IPX;
        int v;
        for (int i = 0; i < 4; i++) {
            // A pair that cannot be read counts as 0 instead of rejecting the address.
            if (!NET_HexPair(text + i * 2, &v)) v = 0;
            s->ipx.sa_netnum[i] = (char)v;
        }
        for (int i = 0; i < 6; i++) {
            if (!NET_HexPair(text + 9 + i * 2, &v)) v = 0;
            s->ipx.sa_nodenum[i] = (char)v;
        }
        return 1;
    }
    s->in.sin_family = AF_INET;
    s->in.sin_port = 0;
    // A leading digit selects numeric parsing, so such text never reaches the name lookup, which
    // can block.
    if (text[0] >= '0' && text[0] <= '9') {
        s->in.sin_addr.s_addr = inet_addr(text);
        return 1;
    }
    struct hostent *h = gethostbyname(text);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) return 0;
    memcpy(&s->in.sin_addr.s_addr, h->h_addr_list[0], 4);
    return 1;
}

// On success the port in out is 0, as the text carries none, and the caller has to fill it in. On
// failure out is not touched.
int Sys_ParseAddress(const char *text, netaddr_t *out) {
    net_sockaddr_t s;
    if (!NET_ParseSockaddr(text, &s)) return 0;
    NET_SockaddrToNetaddr(&s, out);
    return 1;
}

// ---------------------------------------------------------------- local addresses

static void NET_ListLocalAddresses(void) {
    char hostname[256];
    if (gethostname(hostname, sizeof(hostname)) == SOCKET_ERROR) return;
    // A name cut to fit the buffer may arrive without its terminator.
    hostname[sizeof(hostname) - 1] = 0;
    struct hostent *h = gethostbyname(hostname);
    if (!h) return;
    Com_ConsolePrint("Hostname: %s\n", h->h_name);
    for (char **alias = h->h_aliases; alias && *alias; alias++) Com_ConsolePrint("Alias: %s\n", *alias);
    if (h->h_addrtype != AF_INET) return;
    // Reset only once the lookup has produced IPv4 addresses, so an earlier failure keeps the
    // previous list. Entries beyond MAX_LOCAL_ADDRESSES are dropped.
    net_localIPCount = 0;
    for (char **p = h->h_addr_list; *p && net_localIPCount < MAX_LOCAL_ADDRESSES; p++) {
        memcpy(net_localIP[net_localIPCount], *p, 4);
        const byte *ip = net_localIP[net_localIPCount];
        Com_ConsolePrint("IP: %i.%i.%i.%i\n", ip[0], ip[1], ip[2], ip[3]);
        net_localIPCount++;
    }
}

// Replaces the list that Sys_AddressIsLocalNetwork compares against. The count is clamped to 0
// through 16, and with a count of 0 or less the addresses pointer is not read.
void NET_SetLocalAddresses(const byte (*addresses)[4], int count) {
    if (count > MAX_LOCAL_ADDRESSES) count = MAX_LOCAL_ADDRESSES;
    net_localIPCount = count < 0 ? 0 : count;
    for (int i = 0; i < net_localIPCount; i++) memcpy(net_localIP[i], addresses[i], 4);
}

int NET_LocalAddressCount(void) { return net_localIPCount; }

void Sys_PrintLocalAddresses(void) {
    for (int i = 0; i < net_localIPCount; i++) {
        const byte *ip = net_localIP[i];
        Com_ConsolePrint("IP: %i.%i.%i.%i\n", ip[0], ip[1], ip[2], ip[3]);
    }
}

static int NET_InRange(const byte *ip, int first, int secondLow, int secondHigh) {
    return ip[0] == first && ip[1] >= secondLow && ip[1] <= secondHigh;
}

int Sys_AddressIsLocalNetwork(netaddr_t a) {
    if (a.type == ADDR_LOOPBACK || a.type == ADDR_IPX) return 1;
    if (a.type != ADDR_IP) return 0;
    if (a.ip[0] == 127 && a.ip[1] == 0 && a.ip[2] == 0 && a.ip[3] == 1) return 1;
    for (int i = 0; i < net_localIPCount; i++) {
        const byte *local = net_localIP[i];
        if (a.ip[0] < 128) {
            if (local[0] == a.ip[0]) return 1;
        } else if (a.ip[0] < 192) {
            if (local[0] == a.ip[0] && local[1] == a.ip[1]) return 1;
            if (NET_InRange(a.ip, 172, 16, 31) && NET_InRange(local, 172, 16, 31)) return 1;
        } else {
            if (local[0] == a.ip[0] && local[1] == a.ip[1] && local[2] == a.ip[2]) return 1;
            if (NET_InRange(a.ip, 192, 168, 168) && NET_InRange(local, 192, 168, 168)) return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- sending and receiving

void Sys_SendPacket(int length, const void *data, netaddr_t to) {
    SOCKET s;
    // In the last branch s gets no value, so the code below relies on Com_RaiseError not
    // returning.
    if (to.type == ADDR_BROADCAST || to.type == ADDR_IP)
        s = net_ipSocket;
    else if (to.type == ADDR_IPX || to.type == ADDR_BROADCAST_IPX)
        s = net_ipxSocket;
    else
        Com_RaiseError(ERROR_FATAL, "Sys_SendPacket: bad address type");
    // With that protocol switched off or its socket not opened, the packet is dropped silently.
    if (!s) return;

    net_sockaddr_t address;
    NET_NetaddrToSockaddr(&to, &address);
    int sent;
    // Only unicast IP goes through the relay; broadcasts and IPX are sent directly. The longest
    // relayed payload is 4096 - 10 = 4086 bytes.
    if (net_usingSocks && to.type == ADDR_IP) {
        // The relay header and the datagram must fit the relay buffer.
        if (length < 0 || length > SOCKS_RELAY_BUFFER - SOCKS_HEADER) {
            Com_ConsolePrint("NET_SendPacket: %i bytes too long for the SOCKS relay\n", length);
            return;
        }
        // Two reserved zero bytes, fragment 0 for an unfragmented datagram, and address type 1 for
        // IPv4. The real destination follows, already in network byte order, while sendto itself
        // targets the relay.
        net_socksSendBuffer[0] = 0;
        net_socksSendBuffer[1] = 0;
        net_socksSendBuffer[2] = 0;
        net_socksSendBuffer[3] = 1;
        memcpy(net_socksSendBuffer + 4, &address.in.sin_addr.s_addr, 4);
        memcpy(net_socksSendBuffer + 8, &address.in.sin_port, 2);
        memcpy(net_socksSendBuffer + SOCKS_HEADER, data, length);
        sent = sendto(s, (const char *)net_socksSendBuffer, length + SOCKS_HEADER, 0,
                      (const struct sockaddr *)&net_socksRelay, sizeof(net_socksRelay));
    } else {
        int size = address.sa.sa_family == AF_IPX ? (int)sizeof(SOCKADDR_IPX) : (int)sizeof(struct sockaddr_in);
        sent = sendto(s, (const char *)data, length, 0, &address.sa, size);
    }
    if (sent == SOCKET_ERROR) {
        int error = WSAGetLastError();
        // A full send buffer on the non-blocking socket simply loses the datagram, as UDP may do
        // anyway.
        if (error == WSAEWOULDBLOCK) return;
        // A broadcast with no usable network interface fails this way and is not worth a message
        // for each packet.
        if (error == WSAEADDRNOTAVAIL && (to.type == ADDR_BROADCAST || to.type == ADDR_BROADCAST_IPX)) return;
        Com_ConsolePrint("NET_SendPacket: %s\n", NET_WinsockErrorName());
    }
}

// Delivers at most one packet per call and returns 1 for it, so a caller empties the queues by
// repeating the call until it returns 0. IPX is read only when the IP socket yields nothing
// usable. On a 0 return, from and msg may already have been overwritten by a rejected packet.
int NET_GetPacket(netaddr_t *from, msg_t *msg) {
    SOCKET sockets[2] = {net_ipSocket, net_ipxSocket};
    for (int i = 0; i < 2; i++) {
        SOCKET s = sockets[i];
        if (!s) continue;
        net_sockaddr_t address;
        memset(&address, 0, sizeof(address));
        int length = sizeof(address);
        int got = recvfrom(s, (char *)msg->data, msg->maxsize, 0, &address.sa, &length);
        if (got == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // WSAEWOULDBLOCK just means an empty queue. Windows reports WSAECONNRESET on a UDP
            // socket when an earlier send met a closed port, so it says nothing about this
            // receive.
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) {
                Com_ConsolePrint("NET_GetPacket: %s\n", NET_WinsockErrorName());
            }
            continue;
        }
        // The comparison with net_socksRelay covers the padding too, and that structure was zeroed
        // when it was filled.
        if (s == net_ipSocket) memset(address.in.sin_zero, 0, sizeof(address.in.sin_zero));

        if (net_usingSocks && s == net_ipSocket && length <= (int)sizeof(net_socksRelay) &&
            memcmp(&address, &net_socksRelay, length) == 0) {
            const byte *d = msg->data;
            // Relayed packets must carry a full, unfragmented IPv4 header; others are discarded.
            if (got < SOCKS_HEADER || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) continue;
            memset(from, 0, sizeof(*from));
            from->type = ADDR_IP;
            memcpy(from->ip, d + 4, 4);
            memcpy(&from->port, d + 8, 2);
            // The payload stays in place behind the header and reading starts at offset 10. size
            // still counts the header: a 50-byte payload gives a size of 60.
            msg->readpos = SOCKS_HEADER;
        } else {
            NET_SockaddrToNetaddr(&address, from);
            msg->readpos = 0;
        }
        // A datagram that fills the buffer exactly is treated as possibly cut off and dropped, so
        // the largest accepted one is maxsize - 1 bytes.
        if (got == msg->maxsize) {
            Com_ConsolePrint("Oversize packet from %s\n", com_layers.net.NET_AddressToString(*from));
            continue;
        }
        msg->size = got;
        return 1;
    }
    return 0;
}

// A dedicated server waits here for the rest of its frame: until a packet arrives on
// one of its sockets or the time is up.
void Sys_NetSleep(int msec) {
    // A negative timeout would make WSAPoll wait without limit, so it must not get through.
    if (msec <= 0) return;
    WSAPOLLFD fds[2];
    u_long n = 0;
    if (net_ipSocket) fds[n++] = {net_ipSocket, POLLRDNORM, 0};
    if (net_ipxSocket) fds[n++] = {net_ipxSocket, POLLRDNORM, 0};
    // With no socket open this returns at once and does not wait out the time.
    if (!n) return;
    WSAPoll(fds, n, msec);
}

// ---------------------------------------------------------------- sockets

static SOCKET UDP_OpenSocket(const char *iface, int port) {
    int anyInterface = !iface || !iface[0] || !K_stricmp(iface, "localhost");
    if (anyInterface)
        Com_ConsolePrint("Opening IP socket: localhost:%i\n", port);
    else
        Com_ConsolePrint("Opening IP socket: %s:%i\n", iface, port);

    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        // A system without IPv4 support is passed over without a warning.
        if (WSAGetLastError() != WSAEAFNOSUPPORT) {
            Com_ConsolePrint("WARNING: UDP_OpenSocket: socket: %s\n", NET_WinsockErrorName());
        }
        return 0;
    }
    // NET_GetPacket polls once per call and would stall the frame on a blocking socket.
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        Com_ConsolePrint("WARNING: UDP_OpenSocket: ioctl FIONBIO: %s\n", NET_WinsockErrorName());
        closesocket(s);
        return 0;
    }
    int broadcast = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&broadcast, sizeof(broadcast)) == SOCKET_ERROR) {
        Com_ConsolePrint("WARNING: UDP_OpenSocket: setsockopt SO_BROADCAST: %s\n", NET_WinsockErrorName());
        closesocket(s);
        return 0;
    }
    net_sockaddr_t address;
    // A name that does not resolve, or that parses as IPX, falls back to all interfaces instead of
    // failing.
    if (anyInterface || !NET_ParseSockaddr(iface, &address) || address.sa.sa_family != AF_INET) {
        memset(&address, 0, sizeof(address));
        address.in.sin_family = AF_INET;
        address.in.sin_addr.s_addr = INADDR_ANY;
    }
    // Port 0 asks the system to choose a free port.
    address.in.sin_port = port == -1 ? 0 : htons((u_short)port);
    if (bind(s, &address.sa, sizeof(address.in)) == SOCKET_ERROR) {
        Com_ConsolePrint("WARNING: UDP_OpenSocket: bind: %s\n", NET_WinsockErrorName());
        closesocket(s);
        return 0;
    }
    return s;
}

// Follows the same steps as UDP_OpenSocket, but the zeroed address leaves network and node
// unspecified and there is just one attempt at the port.
static SOCKET IPX_Socket(int port) {
    SOCKET s = socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX);
    if (s == INVALID_SOCKET) {
        Com_ConsolePrint("WARNING: IPX_Socket: socket: %s\n", NET_WinsockErrorName());
        return 0;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        Com_ConsolePrint("WARNING: IPX_Socket: ioctl FIONBIO: %s\n", NET_WinsockErrorName());
        closesocket(s);
        return 0;
    }
    int broadcast = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&broadcast, sizeof(broadcast)) == SOCKET_ERROR) {
        Com_ConsolePrint("WARNING: IPX_Socket: setsockopt SO_BROADCAST: %s\n", NET_WinsockErrorName());
        closesocket(s);
        return 0;
    }
    net_sockaddr_t address;
    memset(&address, 0, sizeof(address));
    address.ipx.sa_family = AF_IPX;
    address.ipx.sa_socket = port == -1 ? 0 : htons((u_short)port);
    if (bind(s, &address.sa, sizeof(address.ipx)) == SOCKET_ERROR) {
        Com_ConsolePrint("WARNING: IPX_Socket: bind: %s\n", NET_WinsockErrorName());
        closesocket(s);
        return 0;
    }
    return s;
}

// ---------------------------------------------------------------- SOCKS5 relay

static void NET_AbandonSocks(void) {
    if (net_socksSocket) closesocket(net_socksSocket);
    net_socksSocket = 0;
    net_usingSocks = 0;
}

static int NET_SocksSend(const byte *data, int length) {
    if (send(net_socksSocket, (const char *)data, length, 0) == SOCKET_ERROR) {
        Com_ConsolePrint("NET_OpenSocks: send: %s\n", NET_WinsockErrorName());
        return 0;
    }
    return 1;
}

// Clears the buffer first, so bytes beyond a short reply read as 0. A length of 0 means the server
// closed the connection; it counts as success here and is caught by the callers' length checks.
static int NET_SocksRecv(byte *buffer, int size, int *length) {
    memset(buffer, 0, size);
    *length = recv(net_socksSocket, (char *)buffer, size, 0);
    if (*length == SOCKET_ERROR) {
        Com_ConsolePrint("NET_OpenSocks: recv: %s\n", NET_WinsockErrorName());
        return 0;
    }
    return 1;
}

// Runs the SOCKS5 handshake over TCP with blocking calls: method choice, optional login, then a
// UDP association for the given local port. The connection is kept open after success because the
// association lasts only as long as it does.
void NET_OpenSocks(int port) {
    byte buffer[SOCKS_BUFFER];
    int length;
    net_usingSocks = 0;
    Com_ConsolePrint("Opening connection to SOCKS server.\n");

    if (net_socksSocket) closesocket(net_socksSocket);
    net_socksSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (net_socksSocket == INVALID_SOCKET) {
        // INVALID_SOCKET is not 0, so it is replaced to keep 0 as the sole mark of a closed
        // handle.
        net_socksSocket = 0;
        Com_ConsolePrint("WARNING: NET_OpenSocks: socket: %s\n", NET_WinsockErrorName());
        return;
    }
    struct hostent *h = gethostbyname(net_socksServer->string);
    if (!h) {
        Com_ConsolePrint("WARNING: NET_OpenSocks: gethostbyname: %s\n", NET_WinsockErrorName());
        NET_AbandonSocks();
        return;
    }
    if (h->h_addrtype != AF_INET) {
        Com_ConsolePrint("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n");
        NET_AbandonSocks();
        return;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    memcpy(&server.sin_addr.s_addr, h->h_addr_list[0], 4);
    server.sin_port = htons((u_short)net_socksPort->integer);
    if (connect(net_socksSocket, (const struct sockaddr *)&server, sizeof(server)) == SOCKET_ERROR) {
        Com_ConsolePrint("NET_OpenSocks: connect: %s\n", NET_WinsockErrorName());
        NET_AbandonSocks();
        return;
    }

    const char *user = net_socksUsername->string;
    const char *password = net_socksPassword->string;
    int userLength = (int)strlen(user), passwordLength = (int)strlen(password);
    int authenticate = userLength || passwordLength;
    // Each length travels in a single byte, and SOCKS_BUFFER is sized for exactly this limit: 3 +
    // 255 + 255 = 513 bytes.
    if (userLength > 255 || passwordLength > 255) {
        Com_ConsolePrint("NET_OpenSocks: user name or password longer than 255 characters\n");
        NET_AbandonSocks();
        return;
    }

    if (authenticate) {
        // Version 5 and two offered methods: 0 for no login, 2 for user name and password. Without
        // credentials only method 0 is offered.
        const byte greeting[4] = {5, 2, 0, 2};
        if (!NET_SocksSend(greeting, 4)) return NET_AbandonSocks();
    } else {
        const byte greeting[3] = {5, 1, 0};
        if (!NET_SocksSend(greeting, 3)) return NET_AbandonSocks();
    }
    if (!NET_SocksRecv(buffer, 64, &length)) return NET_AbandonSocks();
    if (length != 2 || buffer[0] != 5) {
        Com_ConsolePrint("NET_OpenSocks: bad response\n");
        return NET_AbandonSocks();
    }
    if (buffer[1] != 0 && buffer[1] != 2) {
        Com_ConsolePrint("NET_OpenSocks: request denied\n");
        return NET_AbandonSocks();
    }

    if (buffer[1] == 2) {
        // Login message: version 1, then each field behind its length. User "bob" with password
        // "xyz1" gives 1, 3, "bob", 4, "xyz1", or 3 + 3 + 4 = 10 bytes.
        buffer[0] = 1;
        buffer[1] = (byte)userLength;
        memcpy(buffer + 2, user, userLength);
        buffer[2 + userLength] = (byte)passwordLength;
        memcpy(buffer + 3 + userLength, password, passwordLength);
        if (!NET_SocksSend(buffer, 3 + userLength + passwordLength)) return NET_AbandonSocks();
        if (!NET_SocksRecv(buffer, 64, &length)) return NET_AbandonSocks();
        // The login exchange has its own version number, 1, where the other replies carry 5.
        if (length != 2 || buffer[0] != 1) {
            Com_ConsolePrint("NET_OpenSocks: bad response\n");
            return NET_AbandonSocks();
        }
        if (buffer[1] != 0) {
            Com_ConsolePrint("NET_OpenSocks: authentication failed\n");
            return NET_AbandonSocks();
        }
    }

    // Version 5, command 3 for UDP associate, a reserved byte, address type 1 and address 0.0.0.0.
    // The port goes high byte first: 28000 becomes 109, 96.
    const byte associate[10] = {5, 3, 0, 1, 0, 0, 0, 0, (byte)((port >> 8) & 0xff), (byte)(port & 0xff)};
    if (!NET_SocksSend(associate, 10)) return NET_AbandonSocks();
    if (!NET_SocksRecv(buffer, 64, &length)) return NET_AbandonSocks();
    // The length is checked in steps, each before the bytes it covers are read, so a short refusal
    // can still be reported with its code.
    if (length < 2 || buffer[0] != 5) {
        Com_ConsolePrint("NET_OpenSocks: bad response\n");
        return NET_AbandonSocks();
    }
    if (buffer[1] != 0) {
        Com_ConsolePrint("NET_OpenSocks: request denied: %i\n", buffer[1]);
        return NET_AbandonSocks();
    }
    // A reply too short to hold the relay's address is no relay at all.
    if (length < 4) {
        Com_ConsolePrint("NET_OpenSocks: bad response\n");
        return NET_AbandonSocks();
    }
    if (buffer[3] != 1) {
        Com_ConsolePrint("NET_OpenSocks: relay address is not IPV4: %i\n", buffer[3]);
        return NET_AbandonSocks();
    }
    if (length < 10) {
        Com_ConsolePrint("NET_OpenSocks: bad response\n");
        return NET_AbandonSocks();
    }
    // Zeroing the padding matters, because NET_GetPacket recognises the relay by comparing whole
    // structures.
    memset(&net_socksRelay, 0, sizeof(net_socksRelay));
    net_socksRelay.sin_family = AF_INET;
    memcpy(&net_socksRelay.sin_addr.s_addr, buffer + 4, 4);
    memcpy(&net_socksRelay.sin_port, buffer + 8, 2);
    net_usingSocks = 1;
}

// Gives ADDR_BAD with all other fields zero while no relay is in use.
netaddr_t NET_RelayAddress(void) {
    netaddr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ADDR_BAD;
    if (!net_usingSocks) return a;
    a.type = ADDR_IP;
    memcpy(a.ip, &net_socksRelay.sin_addr.s_addr, 4);
    a.port = net_socksRelay.sin_port;
    return a;
}

// ---------------------------------------------------------------- configuration

static cvar_record_t *NET_Setting(const char *name, const char *value, int flags, int *changed) {
    // Looked up before Cvar_Get, which creates a missing variable; a setting registered for the
    // first time therefore does not count as a change.
    int known = Cvar_Find(name) != nullptr;
    cvar_record_t *v = Cvar_Get(name, value, flags);
    if (known && v->modified) *changed = 1;
    return v;
}

// Must run before the sockets are opened, since it fills the pointers the opening code
// dereferences. Returns 1 if at least one setting that already existed is marked modified.
int NET_ReadSettings(void) {
    int changed = 0;
    net_noudp = NET_Setting("net_noudp", "0", CVAR_ARCHIVE | CVAR_LATCH, &changed);
    net_noipx = NET_Setting("net_noipx", "0", CVAR_ARCHIVE | CVAR_LATCH, &changed);
    net_socksEnabled = NET_Setting("net_socksEnabled", "0", CVAR_ARCHIVE | CVAR_LATCH, &changed);
    net_socksServer = NET_Setting("net_socksServer", "", CVAR_ARCHIVE | CVAR_LATCH, &changed);
    net_socksPort = NET_Setting("net_socksPort", "1080", CVAR_ARCHIVE | CVAR_LATCH, &changed);
    net_socksUsername = NET_Setting("net_socksUsername", "", CVAR_ARCHIVE | CVAR_LATCH, &changed);
    // The password is the one setting registered without CVAR_ARCHIVE.
    net_socksPassword = NET_Setting("net_socksPassword", "", CVAR_LATCH, &changed);
    return changed;
}

static void NET_OpenUdpSockets(void) {
    cvar_record_t *ip = Cvar_Get("net_ip", "localhost", CVAR_LATCH);
    cvar_record_t *portVar = Cvar_Get("net_port", Com_FormatTemp("%i", PORT_SERVER), CVAR_LATCH);
    int base = portVar->integer;
    // Tries ten consecutive ports, so several instances can share a machine: a base of 28000
    // covers 28000 to 28009.
    for (int i = 0; i < 10; i++) {
        net_ipSocket = UDP_OpenSocket(ip->string, base + i);
        if (!net_ipSocket) continue;
        // Publishes the port actually bound, which may be higher than the one requested. The relay
        // is then told the same number.
        Cvar_ForceSet("net_port", Com_FormatTemp("%i", base + i));
        if (net_socksEnabled->integer) NET_OpenSocks(base + i);
        NET_ListLocalAddresses();
        return;
    }
    Com_ConsolePrint("WARNING: Couldn't allocate IP port\n");
}

static void NET_CloseSockets(void) {
    if (net_ipSocket) {
        closesocket(net_ipSocket);
        net_ipSocket = 0;
    }
    if (net_socksSocket) {
        closesocket(net_socksSocket);
        net_socksSocket = 0;
    }
    if (net_ipxSocket) {
        closesocket(net_ipxSocket);
        net_ipxSocket = 0;
    }
    net_usingSocks = 0;
}

// UDP goes first because it may change net_port, which the IPX socket then reads.
static void NET_OpenSockets(void) {
    if (!net_noudp->integer) NET_OpenUdpSockets();
    if (!net_noipx->integer) {
        net_ipxSocket = IPX_Socket(Cvar_Get("net_port", Com_FormatTemp("%i", PORT_SERVER), CVAR_LATCH)->integer);
    }
}

void NET_ConfigureSockets(int enable) {
    int changed = NET_ReadSettings();
    // With both protocols switched off, a request to enable becomes a request to disable, which
    // also closes sockets that are open.
    if (net_noudp->integer && net_noipx->integer) enable = 0;
    if (enable == net_enabled) {
        // Already enabled: the sockets are reopened only if a setting changed, so an unchanged
        // configuration keeps its ports and relay connection.
        if (changed && enable) {
            NET_CloseSockets();
            NET_OpenSockets();
        }
        return;
    }
    net_enabled = enable;
    if (enable)
        NET_OpenSockets();
    else
        NET_CloseSockets();
}

void NET_StartWinsock(void) {
    int r = WSAStartup(MAKEWORD(1, 1), &net_winsockData);
    // After a failure net_winsockStarted stays 0, no socket is opened and NET_StopWinsock does
    // nothing.
    if (r) {
        Com_ConsolePrint("WARNING: Winsock initialization failed, returned %d\n", r);
        return;
    }
    net_winsockStarted = 1;
    Com_ConsolePrint("Winsock Initialized\n");
    NET_ReadSettings();
    NET_ConfigureSockets(1);
}

void NET_StopWinsock(void) {
    if (!net_winsockStarted) return;
    // The sockets have to be closed while Winsock is still running, so this comes before
    // WSACleanup.
    NET_ConfigureSockets(0);
    WSACleanup();
    net_winsockStarted = 0;
}

void NET_RestartCommand(void) { NET_ConfigureSockets(1); }
