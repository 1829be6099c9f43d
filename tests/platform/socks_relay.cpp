/*
 * Plays one scripted SOCKS5 exchange for a client and supplies loopback UDP sockets to go with it.
 * Set the answer fields, call Start, let the client connect to tcpPort, then call Finish before
 * reading what was received, because the worker thread stores it without a lock. Serve takes a
 * single connection and stops at the first failed read or refusal. No datagrams are forwarded:
 * udpFd is only bound, and its owner reads and writes it through the Raw_ functions.
 */
#include "tests/platform/socks_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static sockaddr_in Loopback(int port) {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

static int BoundPort(int fd) {
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    return ntohs(a.sin_port);
}

int Raw_UdpSocket(int port, int *boundPort) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) < 0) {
        close(fd);
        return -1;
    }
    if (boundPort) *boundPort = BoundPort(fd);
    return fd;
}

void Raw_Close(int fd) {
    if (fd >= 0) close(fd);
}

int Raw_SendTo(int fd, int port, const void *data, int length) {
    sockaddr_in a = Loopback(port);
    return (int)sendto(fd, data, length, 0, (sockaddr *)&a, sizeof(a));
}

int Raw_RecvFrom(int fd, void *data, int size, int timeoutMs, int *fromPort) {
    pollfd p = {fd, POLLIN, 0};
    // A timeout and a poll error both give -1 and leave fromPort unwritten; an empty datagram
    // gives 0.
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    sockaddr_in a;
    socklen_t len = sizeof(a);
    int n = (int)recvfrom(fd, data, size, 0, (sockaddr *)&a, &len);
    if (fromPort) *fromPort = ntohs(a.sin_port);
    return n;
}

// Below the system's ephemeral range, and clear of the game's own ports.
int Raw_PortBaseForProcess(void) {
    // Bases step by ten from 20000 to 31990: pid 2790 leaves 390 and gives 23900.
    int base = 20000 + (getpid() % 1200) * 10;
    if (base >= 27900 && base < 28000) base += 4000;
    return base;
}

void SocksRelay::Start() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = Loopback(0);
    bind(listenFd, (sockaddr *)&a, sizeof(a));
    // Listening begins before the thread does, so a client may connect as soon as Start returns.
    listen(listenFd, 1);
    tcpPort = BoundPort(listenFd);
    udpFd = Raw_UdpSocket(0, &udpPort);
    worker = std::thread([this] { Serve(); });
}

static bool ReadSome(int fd, std::vector<byte> &out) {
    pollfd p = {fd, POLLIN, 0};
    // The limit keeps Finish from waiting forever on a silent client.
    if (poll(&p, 1, 5000) <= 0) return false;
    byte buf[1024];
    int n = (int)recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    out.assign(buf, buf + n);
    return true;
}

void SocksRelay::Serve() {
    pollfd p = {listenFd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    connFd = accept(listenFd, nullptr, nullptr);
    if (connFd < 0) return;
    if (!ReadSome(connFd, greeting)) return;
    byte choice[2] = {5, method};
    send(connFd, choice, 2, 0);
    if (method == 0xff) return;
    if (method == 2) {
        if (!ReadSome(connFd, credentials)) return;
        byte verdict[2] = {1, (byte)(acceptCredentials ? 0 : 1)};
        send(connFd, verdict, 2, 0);
        if (!acceptCredentials) return;
    }
    if (!ReadSome(connFd, associate)) return;
    std::vector<byte> reply = associateReply;
    // The port goes high byte first: 40000 is 0x9c40, sent as 156 and 64.
    if (reply.empty()) reply = {5, 0, 0, 1, 127, 0, 0, 1, (byte)(udpPort >> 8), (byte)udpPort};
    send(connFd, reply.data(), reply.size(), 0);
}

void SocksRelay::Finish() {
    if (worker.joinable()) worker.join();
}

SocksRelay::~SocksRelay() {
    // Joined first because the worker still uses the descriptors, and destroying a joinable thread
    // ends the process.
    Finish();
    Raw_Close(connFd);
    Raw_Close(listenFd);
    Raw_Close(udpFd);
}
