// Loopback fixtures for the socket tests: plain BSD datagram sockets and a small SOCKS5
// server (greeting, username/password, UDP associate) with a UDP relay port.
#pragma once

#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

typedef unsigned char byte;

// UDP socket bound to 127.0.0.1 (port 0: any); returns the fd and the bound port.
int Raw_UdpSocket(int port, int *boundPort);
void Raw_Close(int fd);
int Raw_SendTo(int fd, int port, const void *data, int length);
// Waits up to timeoutMs for one datagram; -1 when none came.
int Raw_RecvFrom(int fd, void *data, int size, int timeoutMs, int *fromPort);
// A port in a range of its own for this process, so that parallel tests do not meet.
int Raw_PortBaseForProcess(void);

struct SocksRelay {
    // What the server answers. Empty replies mean the protocol's normal answer.
    byte method = 0;   // 0 none, 2 username/password, 0xff none acceptable
    bool acceptCredentials = true;
    std::vector<byte> associateReply;   // default: 5 0 0 1 127 0 0 1 and the relay port

    // What the client sent.
    std::vector<byte> greeting, credentials, associate;

    int tcpPort = 0;
    int udpPort = 0;
    int udpFd = -1;

    void Start();
    void Finish();   // waits for the exchange to end
    ~SocksRelay();

private:
    int listenFd = -1;
    int connFd = -1;
    std::thread worker;
    void Serve();
};
