/*
 * Wraps the system's IPv4 socket calls in functions that take plain integers, so no system socket
 * type crosses into the Winsock side. A descriptor from Open goes through the optional mode and
 * bind calls, then to the send, receive and wait calls, and ends in Close. Addresses and ports
 * pass through untouched in network byte order. Name lookup is separate: Resolve fills a caller's
 * record either from the local interfaces or from the system resolver. The functions share no
 * state beyond errno, which the socket calls copy out at once on failure.
 */
#include "platform/winapi/winsock_posix.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wsx {

// Must run straight after the failing call, since a later library call may overwrite errno. A null
// error pointer is accepted when the caller wants no reason.
static int Fail(int *error) {
    if (error) *error = errno;
    return -1;
}

// A kind other than UDP or TCP is opened as IPX; without kernel support that fails and the caller
// receives the errno.
int Open(int kind, int *error) {
    int fd;
    if (kind == KIND_UDP)
        fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    else if (kind == KIND_TCP)
        fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    else
        fd = ::socket(AF_IPX, SOCK_DGRAM, 0);
    if (fd < 0) return Fail(error);
    return fd;
}

int Close(int fd) { return ::close(fd); }

int SetNonBlocking(int fd, int on, int *error) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return Fail(error);
    // The other status flags are read first and kept, because F_SETFL replaces the whole set.
    flags = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (fcntl(fd, F_SETFL, flags) < 0) return Fail(error);
    return 0;
}

int SetBroadcast(int fd, int on, int *error) {
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) return Fail(error);
    return 0;
}

// Stores both numbers as given, so the caller must already have them in network order. Clearing
// the record also zeroes its padding.
static sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = port;
    return a;
}

int BindIPv4(int fd, uint32_t address, uint16_t port, int *error) {
    sockaddr_in a = MakeAddress(address, port);
    if (::bind(fd, (sockaddr *)&a, sizeof(a)) < 0) return Fail(error);
    return 0;
}

int ConnectIPv4(int fd, uint32_t address, uint16_t port, int *error) {
    sockaddr_in a = MakeAddress(address, port);
    // On a non-blocking descriptor a connection still under way also arrives here as -1, with
    // EINPROGRESS.
    if (::connect(fd, (sockaddr *)&a, sizeof(a)) < 0) return Fail(error);
    return 0;
}

int SendToIPv4(int fd, const void *data, int length, uint32_t address, uint16_t port, int *error) {
    sockaddr_in a = MakeAddress(address, port);
    // Without MSG_NOSIGNAL, writing to a stream whose peer has gone would raise SIGPIPE and by
    // default end the process; with it the call fails with EPIPE.
    ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, (sockaddr *)&a, sizeof(a));
    if (n < 0) return Fail(error);
    return (int)n;
}

int RecvFromIPv4(int fd, void *data, int length, uint32_t *address, uint16_t *port, int *error) {
    sockaddr_in a;
    socklen_t alen = sizeof(a);
    memset(&a, 0, sizeof(a));
    ssize_t n = ::recvfrom(fd, data, length, 0, (sockaddr *)&a, &alen);
    if (n < 0) return Fail(error);
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
    return (int)n;
}

int WaitReadable(const int *fds, int count, int msec, int *readable, int *error) {
    pollfd p[16];
    // The wait covers at most 16 descriptors; entries of readable past the sixteenth are not
    // written.
    if (count > 16) count = 16;
    for (int i = 0; i < count; i++) {
        p[i].fd = fds[i];
        p[i].events = POLLIN;
        p[i].revents = 0;
    }
    int n = ::poll(p, count, msec);
    if (n < 0) {
        // A signal that interrupts the wait counts as a time-out, so the caller may get 0 before
        // msec has passed.
        if (errno == EINTR)
            n = 0;
        else
            return Fail(error);
    }
    // Errors and hang-ups count as readable, so that the caller goes on to receive and learns the
    // condition there.
    for (int i = 0; i < count; i++) readable[i] = (p[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    return n;
}

int Send(int fd, const void *data, int length, int *error) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0) return Fail(error);
    return (int)n;
}

int Recv(int fd, void *data, int length, int *error) {
    // On a stream, 0 means that the peer has closed its side, not that no data was waiting.
    ssize_t n = ::recv(fd, data, length, 0);
    if (n < 0) return Fail(error);
    return (int)n;
}

int HostName(char *name, int length) { return ::gethostname(name, length) < 0 ? -1 : 0; }

int ParseDotted(const char *text, uint32_t *address) {
    in_addr a;
    if (inet_aton(text, &a) == 0) return 0;
    *address = a.s_addr;
    return 1;
}

static void LocalInterfaces(resolved_t *out) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (int pass = 0; pass < 2; pass++) {
        // Interfaces first, the loopback interface only when there is nothing else.
        for (ifaddrs *i = list; i && out->addressCount < WSX_MAX_ADDRESSES; i = i->ifa_next) {
            // An interface may be listed without an address, so the pointer is tested before its
            // family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            int loop = (i->ifa_flags & IFF_LOOPBACK) != 0;
            if (loop != pass) continue;
            out->addresses[out->addressCount++] = ((sockaddr_in *)i->ifa_addr)->sin_addr.s_addr;
        }
        if (out->addressCount) break;
    }
    freeifaddrs(list);
}

int Resolve(const char *name, resolved_t *out) {
    memset(out, 0, sizeof(*out));
    // Starts empty, so the test below skips the own-name path when no host name was obtained.
    char self[256] = "";
    HostName(self, sizeof(self));
    if (self[0] && !strcasecmp(name, self)) {
        snprintf(out->name, sizeof(out->name), "%s", self);
        LocalInterfaces(out);
        return out->addressCount ? RESOLVE_OK : RESOLVE_NO_DATA;
    }
    addrinfo hints, *result = nullptr;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
        if (rc == EAI_AGAIN) return RESOLVE_TRY_AGAIN;
        if (rc == EAI_FAIL) return RESOLVE_NO_RECOVERY;
        if (rc == EAI_NODATA) return RESOLVE_NO_DATA;
        return RESOLVE_NOT_FOUND;
    }
    // The record was zeroed above, so copying one byte less than its size leaves the name
    // terminated even when it is cut.
    strncpy(out->name, result->ai_canonname ? result->ai_canonname : name, sizeof(out->name) - 1);
    for (addrinfo *a = result; a && out->addressCount < WSX_MAX_ADDRESSES; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        uint32_t address = ((sockaddr_in *)a->ai_addr)->sin_addr.s_addr;
        int seen = 0;
        // The resolver can list an address more than once; repeats are dropped so they do not use
        // up the fixed slots.
        for (int i = 0; i < out->addressCount; i++) seen |= out->addresses[i] == address;
        if (!seen) out->addresses[out->addressCount++] = address;
    }
    freeaddrinfo(result);
    return out->addressCount ? RESOLVE_OK : RESOLVE_NO_DATA;
}

}   // namespace wsx
