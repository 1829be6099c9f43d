// Error names as the socket layer prints them, set through the stand-in's own API.
#include "platform/winapi/winsock.h"
#include "platform/win32/win_net.h"

#include <gtest/gtest.h>

// Plants a code with WSASetLastError and reads it back as text, so the name comes from the stored
// last error and not from an argument. WSAEHOSTUNREACH has no name of its own and reads "NO
// ERROR", the same as 0, so that text alone doesn't prove that nothing failed.
TEST(WinsockNames, LastErrorNames) {
    struct Case {
        int code;
        const char *name;
    } cases[] = {
        {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
        {WSAECONNRESET, "WSAECONNRESET"},
        {WSAEADDRINUSE, "WSAEADDRINUSE"},
        {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND"},
        {WSANO_DATA, "WSANO_DATA"},
        {WSAEDISCON, "WSAEDISCON"},
        {0, "NO ERROR"},
        {WSAEHOSTUNREACH, "NO ERROR"},
    };
    for (const Case &c : cases) {
        WSASetLastError(c.code);
        EXPECT_STREQ(NET_WinsockErrorName(), c.name) << c.code;
    }
}

TEST(WinsockNames, StandInFailsLikeWinsock) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    // The result is in network byte order: the octets lie in memory as 1, 2, 3, 4 whatever the
    // host's own order.
    EXPECT_EQ(inet_addr("1.2.3.4"), htonl(0x01020304));
    EXPECT_EQ(inet_addr("nonsense"), (u_long)INADDR_NONE);
    hostent *h = gethostbyname("localhost");   // from the hosts file: no name server is asked
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(*(u_long *)h->h_addr_list[0], htonl(0x7f000001));
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    u_long on = 1;
    // Without non-blocking mode the recvfrom below would wait forever, as nobody sends to this
    // socket.
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    char buf[16];
    sockaddr_in from;
    int fromLength = sizeof(from);
    EXPECT_EQ(recvfrom(s, buf, sizeof(buf), 0, (sockaddr *)&from, &fromLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
}
