// The server browser: the local scan, master requests and their replies, the ping slots
// that fill the lists' pings and infos, status queries and the message of the day.
//
// Everything here answers packets from the network, so every answer is checked against
// what was asked: a master's list only from the master asked while the request is
// pending, a ping's info only into a slot waiting for that address, a status only into
// a slot of that address, the message of the day only from the update server with the
// challenge sent to it.
#include "client/client_local.h"
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The port and the time of a slot hold its state. Port 0 means free, a port with time 0 means
// waiting for an answer, and a port with a time above 0 means answered in that many milliseconds.
// Code that sets one of them must keep the others in step.
ping_slot_t cl_pinglist[MAX_PINGREQUESTS];
// In a status slot, pending means the answer has not come and string is not to be handed out yet;
// retrieved means nobody needs the slot any more, so CL_FindStatusSlot may give it to another
// server.
status_slot_t cl_serverStatusList[MAX_SERVERSTATUSREQUESTS];

#define PORT_MASTER 27950
#define PORT_UPDATE 27951
#define MAX_MASTER_ENTRIES 256   // addresses taken from one master reply

// The master last asked and whether its list is still coming (until its "\EOT").
static netaddr_t browser_masterAddress;
static int browser_masterPending;

// Swaps the two low bytes, as address records hold the port in network order. 27950 is 0x6D2E and
// becomes 0x2E6D; Browser_HostPort swaps it back for printing.
static uint16_t Browser_NetPort(int port) { return (uint16_t)(((port & 0xff) << 8) | ((port >> 8) & 0xff)); }

static int Browser_HostPort(uint16_t netPort) { return ((netPort & 0xff) << 8) | (netPort >> 8); }

// The host names of the master and update servers are settings, empty (off) unless the
// user gives one: no outside host is built in. A setting may carry its own port.
static cvar_record_t *Browser_MasterSetting(void) { return Cvar_Get("cl_masterServer", "", CVAR_ARCHIVE); }
static cvar_record_t *Browser_UpdateSetting(void) { return Cvar_Get("cl_updateServer", "", CVAR_ARCHIVE); }

// Returns 0 for an empty setting before any name lookup is tried. The default port is used only
// when the text has no colon; otherwise the port found by NET_StringToAddress stays in out.
static int Browser_ResolveHost(const char *text, int defaultPort, netaddr_t *out) {
    if (!text[0] || !NET_StringToAddress(text, out)) return 0;
    if (!strchr(text, ':')) out->port = Browser_NetPort(defaultPort);
    return 1;
}

// A client shut down and started again in the process (a dedicated toggle) waits for
// nothing the one before it asked.
void Browser_Shutdown(void) {
    memset(cl_pinglist, 0, sizeof(cl_pinglist));
    memset(cl_serverStatusList, 0, sizeof(cl_serverStatusList));
    memset(&browser_masterAddress, 0, sizeof(browser_masterAddress));
    browser_masterPending = 0;
}

// ---------------------------------------------------------------- records

void CL_ClearServerRecord(server_info_record_t *entry, const server_address_t *address) {
    // Leaves visible as it was, because Ping_UpdateVisible puts a new address into an entry it is
    // just visiting and goes on to ping it. The ping of -1 is what marks the entry as not yet
    // pinged.
    memset(&entry->adr, 0, sizeof(entry->adr));
    entry->adr.type = ADDR_IP;
    memcpy(entry->adr.ip, address->ip, 4);
    entry->adr.port = address->port;
    entry->hostName[0] = 0;
    entry->mapName[0] = 0;
    entry->game[0] = 0;
    entry->netType = 0;
    entry->gameType = 0;
    entry->clients = 0;
    entry->maxClients = 0;
    entry->minPing = 0;
    entry->maxPing = 0;
    entry->ping = -1;
}

// With a null info only the ping changes, so names and counts from an earlier answer survive a
// ping that is merely started or has run out.
void CL_UpdateServerRecord(server_info_record_t *entry, const char *info, int ping) {
    if (info) {
        entry->clients = atoi(Info_ValueForKey(info, "clients"));
        K_strncpyz(entry->hostName, Info_ValueForKey(info, "hostname"), sizeof(entry->hostName));
        K_strncpyz(entry->mapName, Info_ValueForKey(info, "mapname"), sizeof(entry->mapName));
        entry->maxClients = atoi(Info_ValueForKey(info, "sv_maxclients"));
        K_strncpyz(entry->game, Info_ValueForKey(info, "game"), sizeof(entry->game));
        entry->gameType = atoi(Info_ValueForKey(info, "gametype"));
        entry->netType = atoi(Info_ValueForKey(info, "nettype"));
        entry->minPing = atoi(Info_ValueForKey(info, "minping"));
        entry->maxPing = atoi(Info_ValueForKey(info, "maxping"));
        entry->punkbuster = atoi(Info_ValueForKey(info, "punkbuster"));
    }
    entry->ping = ping;
}

// Every entry of the four whole arrays with that address (the counts are not consulted).
void CL_UpdateServerRecordsAt(netaddr_t address, const char *info, int ping) {
    // The sources must be consecutive numbers that Browser_List knows: for an unknown one it
    // returns null and leaves capacity unset, and this loop checks neither. A server that stands
    // in several lists is updated in each of them.
    for (int source = AS_LOCAL; source <= AS_FAVORITES; source++) {
        int capacity;
        server_info_record_t *list = Browser_List(source, nullptr, &capacity);
        for (int i = 0; i < capacity; i++) {
            if (NET_CompareAdr(list[i].adr, address)) CL_UpdateServerRecord(&list[i], info, ping);
        }
    }
}

// Hands out a pointer to the live counter, not a copy, so a caller can append to the list and
// raise its count in one step. Either output may be null when it is not wanted. An unknown source
// gives null and touches neither output.
server_info_record_t *Browser_List(int source, int **count, int *capacity) {
    int *c;
    server_info_record_t *list;
    int cap;
    switch (source) {
    case AS_LOCAL: c = &cls.numLocalServers, list = cls.localServers, cap = MAX_LOCAL_SERVERS; break;
    case AS_MPLAYER: c = &cls.numMplayerServers, list = cls.mplayerServers, cap = MAX_OTHER_SERVERS; break;
    case AS_GLOBAL: c = &cls.numGlobalServers, list = cls.globalServers, cap = MAX_GLOBAL_SERVERS; break;
    case AS_FAVORITES: c = &cls.numFavoriteServers, list = cls.favoriteServers, cap = MAX_FAVORITE_SERVERS; break;
    default: return nullptr;
    }
    if (count) *count = c;
    if (capacity) *capacity = cap;
    return list;
}

// ---------------------------------------------------------------- local scan and masters

void CL_LocalServers_f(void) {
    Com_ConsolePrint("Scanning for servers on the local network...\n");
    cls.numLocalServers = 0;
    // CL_HandleInfoResponse adds unknown servers only while this source is AS_LOCAL, so it has to
    // be set before the broadcasts go out.
    cls.pingUpdateSource = AS_LOCAL;
    for (int i = 0; i < MAX_LOCAL_SERVERS; i++) {
        // Clearing the entry zeroes its port, which is the end mark CL_HandleInfoResponse looks
        // for when it adds a server. The visible flag is carried over the clearing, as
        // Ping_UpdateVisible passes over entries without it.
        int visible = cls.localServers[i].visible;
        memset(&cls.localServers[i], 0, sizeof(cls.localServers[i]));
        cls.localServers[i].visible = visible;
    }
    // Four 0xff bytes and the 11 characters of the request make 15; the closing zero is not sent.
    // The last escape ends only because g is no hexadecimal digit: a request starting with a digit
    // or a to f would be swallowed by it.
    static const char message[] = "\xff\xff\xff\xffgetinfo xxx";
    static_assert(sizeof(message) - 1 == 15, "the scan sends 15 bytes");
    // Two rounds over four ports and two broadcast types make 16 packets. The second round helps
    // when a datagram is lost; a server that answers both is added once, since its address is then
    // already in the list.
    for (int round = 0; round < 2; round++) {
        for (int port = PORT_SERVER; port < PORT_SERVER + 4; port++) {
            netaddr_t to;
            memset(&to, 0, sizeof(to));
            to.port = Browser_NetPort(port);
            to.type = ADDR_BROADCAST;
            NET_SendToAddress(NS_CLIENT, sizeof(message) - 1, message, to);
            to.type = ADDR_BROADCAST_IPX;
            NET_SendToAddress(NS_CLIENT, sizeof(message) - 1, message, to);
        }
    }
}

// Master numbers are 0 (the global list) and 1 (the second list); others are refused,
// since their replies would land in a list other than the one prepared.
void CL_GlobalServers_f(void) {
    if (Cmd_ArgCount() < 3) {
        Com_ConsolePrint("usage: globalservers <master# 0-1> <protocol> [keywords]\n");
        return;
    }
    const char *numberText = Cmd_ArgAt(1);
    // The exact comparison also refuses texts such as "1x" or "01", which atoi would turn into 1.
    if (strcmp(numberText, "0") && strcmp(numberText, "1")) {
        Com_ConsolePrint("usage: globalservers <master# 0-1> <protocol> [keywords]\n");
        return;
    }
    int masterNum = atoi(numberText);
    Com_ConsolePrint("Requesting servers from the master...\n");

    netaddr_t to;
    const char *host = Browser_MasterSetting()->string;
    if (!Browser_ResolveHost(host, PORT_MASTER, &to)) {
        Com_ConsolePrint(
            host[0] ? "Couldn't resolve the master server %s\n" : "No master server set (cl_masterServer)\n", host);
        return;
    }
    to.type = ADDR_IP;

    char command[MAX_STRING_CHARS];
    // snprintf returns the length the whole text would have had, so a length at or above the
    // buffer size means the text was cut. The loop stops there, since the remaining size would no
    // longer be positive, and the request is refused instead of sent in part.
    int length = snprintf(command, sizeof(command), "getservers %s", Cmd_ArgAt(2));
    for (int i = 3; i < Cmd_ArgCount() && length < (int)sizeof(command); i++)
        length += snprintf(command + length, sizeof(command) - length, " %s", Cmd_ArgAt(i));
    if (length >= (int)sizeof(command)) {
        Com_ConsolePrint("globalservers: request too long\n");
        return;
    }

    // Nothing is changed before this point, so a refused or unresolved request leaves the lists
    // and the earlier request as they were. The count of -1 means "asked, no reply yet"; the first
    // reply turns it into 0 and later ones append.
    cls.masterNum = masterNum;
    if (masterNum == 1) {
        cls.numMplayerServers = -1;
        cls.pingUpdateSource = AS_MPLAYER;
    } else {
        cls.numGlobalServers = -1;
        cls.pingUpdateSource = AS_GLOBAL;
    }
    // One pair of variables serves both masters: a new request replaces the one before, and a late
    // reply from another address is then ignored.
    browser_masterAddress = to;
    browser_masterPending = 1;
    NET_SendOutOfBandText(NS_SERVER, to, "%s", command);
}

// A master may spread its list over several packets. Each one appends to the list chosen by
// cls.masterNum, and the request stays pending until an end mark is found behind an entry.
void CL_ServersResponsePacket(netaddr_t from, msg_t *msg) {
    if (!browser_masterPending || !NET_CompareAdr(from, browser_masterAddress)) {
        Com_DeveloperPrint("getserversResponse from %s ignored: no request to it is pending\n",
                           NET_AddressToString(from));
        return;
    }
    Com_ConsolePrint("CL_ServersResponsePacket\n");
    if (cls.numGlobalServers == -1) {
        cls.numGlobalServers = 0;
        cls.numGlobalServerAddresses = 0;
    }
    if (cls.numMplayerServers == -1) cls.numMplayerServers = 0;

    server_address_t addresses[MAX_MASTER_ENTRIES];
    int count = 0;
    const byte *p = msg->data;
    // A negative size counts as an empty packet. The loop below then skips whatever stands before
    // the first backslash.
    const byte *end = msg->data + (msg->size > 0 ? msg->size : 0);
    while (p < end && *p != '\\') p++;
    while (p < end && count < MAX_MASTER_ENTRIES) {
        // backslash, 4 address bytes, 2 port bytes, and the next entry's backslash
        if (end - (p + 1) < 7) break;
        // The entries lie 7 bytes apart: backslash, four address bytes, two port bytes. With p at
        // offset 20, the address is at 21 to 24, the port at 25 and 26, and e[6] is the next
        // backslash at 27, where p goes next. An entry without that closing backslash is not
        // taken.
        const byte *e = p + 1;
        if (e[6] != '\\') break;
        memcpy(addresses[count].ip, e, 4);
        memcpy(&addresses[count].port, e + 4, 2);
        Com_DeveloperPrint("server: %d ip: %d.%d.%d.%d:%d\n", count, e[0], e[1], e[2], e[3],
                           Browser_HostPort(addresses[count].port));
        count++;
        p = e + 6;
        // Tested right after each entry, before the loop condition, so the end mark is still seen
        // when the entry just taken was the 256th.
        if (end - (p + 1) >= 3 && p[1] == 'E' && p[2] == 'O' && p[3] == 'T') {
            browser_masterPending = 0;
            break;
        }
    }

    int *listCount;
    int capacity;
    server_info_record_t *list = Browser_List(cls.masterNum ? AS_MPLAYER : AS_GLOBAL, &listCount, &capacity);
    int i = 0;
    // Addresses go into the list while it has room, and i keeps the place. With 3 free entries and
    // 10 addresses, i stops at 3 and the other 7 go to the waiting addresses of the global list,
    // from which Ping_UpdateVisible refills entries. The second list has no such store and drops
    // them.
    for (; i < count && *listCount < capacity; i++) CL_ClearServerRecord(&list[(*listCount)++], &addresses[i]);
    int total = *listCount;
    if (!cls.masterNum) {
        for (; i < count && cls.numGlobalServerAddresses < MAX_GLOBAL_SERVERS; i++)
            cls.globalServerAddresses[cls.numGlobalServerAddresses++] = addresses[i];
        total += cls.numGlobalServerAddresses;
    }
    Com_ConsolePrint("%d servers parsed (total %d)\n", count, total);
}

// ---------------------------------------------------------------- info answers and pings

static int Browser_NetType(int addressType) {
    if (addressType == ADDR_IP || addressType == ADDR_BROADCAST) return 1;
    if (addressType == ADDR_IPX || addressType == ADDR_BROADCAST_IPX) return 2;
    return 0;
}

// An answer is first offered to the waiting ping slots. If none waits for this address it can
// still announce a new server to the local scan, and in no other case is it used.
void CL_HandleInfoResponse(netaddr_t from, msg_t *msg) {
    char info[MAX_INFO_STRING];
    K_strncpyz(info, MSG_ReadString(msg), sizeof(info));
    if (atoi(Info_ValueForKey(info, "protocol")) != PROTOCOL_VERSION) {
        Com_DeveloperPrint("Different protocol info packet: %s\n", info);
        return;
    }

    for (int i = 0; i < MAX_PINGREQUESTS; i++) {
        ping_slot_t *slot = &cl_pinglist[i];
        // A slot that already has its time is passed over, so a repeated answer cannot change a
        // measured ping.
        if (!slot->adr.port || slot->time || !NET_CompareAdr(from, slot->adr)) continue;
        // One is added because 0 means "still waiting": an answer within the same frame gives 1,
        // one that comes 40 ms after the start gives 41. The next line keeps this true if the
        // clock has gone back.
        slot->time = cls.realTime - slot->start + 1;
        if (slot->time < 1) slot->time = 1;
        Com_DeveloperPrint("ping time %dms from %s\n", slot->time, NET_AddressToString(from));
        K_strncpyz(slot->info, info, sizeof(slot->info));
        char netType[16];
        snprintf(netType, sizeof(netType), "%d", Browser_NetType(from.type));
        // The connection type is known from the packet and not from the server, so it is written
        // into the info text, where CL_UpdateServerRecord reads it like the other keys.
        Info_SetValueForKey(slot->info, "nettype", netType);
        CL_UpdateServerRecordsAt(from, slot->info, slot->time);
        return;
    }

    if (cls.pingUpdateSource != AS_LOCAL) return;
    int i = 0;
    for (; i < MAX_LOCAL_SERVERS; i++) {
        // Used entries stand together at the front, so the first zero port is both the end of the
        // list and the place for the new server.
        if (!cls.localServers[i].adr.port) break;
        if (NET_CompareAdr(from, cls.localServers[i].adr)) return;
    }
    if (i == MAX_LOCAL_SERVERS) {
        Com_DeveloperPrint("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
        return;
    }
    server_info_record_t *entry = &cls.localServers[i];
    int visible = entry->visible;
    memset(entry, 0, sizeof(*entry));
    entry->adr = from;
    // Only the address is kept from this answer. The ping of -1 lets Ping_UpdateVisible ping the
    // server, and the answer to that ping fills in names and counts.
    entry->ping = -1;
    entry->netType = from.type;
    entry->visible = visible;
    cls.numLocalServers = i + 1;

    const char *extra = MSG_ReadString(msg);
    if (extra[0]) {
        int length = (int)strlen(extra);
        Com_ConsolePrint("%s: %s%s", NET_AddressToString(from), extra, extra[length - 1] == '\n' ? "" : "\n");
    }
}

// A slot taken for a new ping forgets the info of the server it pinged before.
static void Ping_Start(ping_slot_t *slot, netaddr_t address) {
    slot->adr = address;
    slot->start = cls.realTime;
    slot->time = 0;
    slot->info[0] = 0;
    NET_SendOutOfBandText(NS_CLIENT, address, "getinfo xxx");
}

// Takes the first slot that is free or at least 500 ms old, and otherwise the one started
// earliest. The age of an answered slot is its measured ping, not the time since: one answered in
// 40 ms is kept, while one waiting for 600 ms is given away. The caller must fill the slot, as an
// occupied one may be returned.
int Ping_FindFree(void) {
    int oldest = 0;
    for (int i = 0; i < MAX_PINGREQUESTS; i++) {
        ping_slot_t *slot = &cl_pinglist[i];
        if (slot->adr.port) {
            int age = slot->time ? slot->time : cls.realTime - slot->start;
            if (age < 500) {
                if (slot->start < cl_pinglist[oldest].start) oldest = i;
                continue;
            }
        }
        slot->adr.port = 0;
        return i;
    }
    return oldest;
}

void CL_Ping_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("usage: ping [server]\n");
        return;
    }
    netaddr_t to;
    if (!NET_StringToAddress(Cmd_ArgAt(1), &to)) return;
    Ping_Start(&cl_pinglist[Ping_FindFree()], to);
    // Ping 0 takes the server's entries out of the -1 state, so Ping_UpdateVisible does not start
    // a second ping for them.
    CL_UpdateServerRecordsAt(to, nullptr, 0);
}

static int Ping_InRange(int n) { return n >= 0 && n < MAX_PINGREQUESTS; }

static void Browser_CopyText(char *buffer, int size, const char *text) {
    if (buffer && size > 0) K_strncpyz(buffer, text, size);
}

// Besides reporting, each call writes the slot's state into the server lists; Ping_UpdateVisible
// calls it without a buffer for that effect.
void Ping_GetResult(int n, char *buffer, int size, int *ping) {
    if (!Ping_InRange(n) || !cl_pinglist[n].adr.port) {
        Browser_CopyText(buffer, size, "");
        if (ping) *ping = 0;
        return;
    }
    ping_slot_t *slot = &cl_pinglist[n];
    Browser_CopyText(buffer, size, NET_AddressToString(slot->adr));
    int time = slot->time;
    if (!time) {
        // An unanswered ping reports 0 until the limit has passed and then the elapsed time. With
        // the limit at 800, 799 ms gives 0 and 800 ms gives 800, which callers take as finished.
        // Settings below 100 count as 100.
        int maxPing = cl_maxPing ? cl_maxPing->integer : 800;
        if (maxPing < 100) maxPing = 100;
        int elapsed = cls.realTime - slot->start;
        time = elapsed < maxPing ? 0 : elapsed;
    }
    // Only an answered ping has an info to give the lists; unanswered ones leave 0 there.
    CL_UpdateServerRecordsAt(slot->adr, slot->info[0] ? slot->info : nullptr, slot->time);
    if (ping) *ping = time;
}

void Ping_GetInfo(int n, char *buffer, int size) {
    if (!Ping_InRange(n) || !cl_pinglist[n].adr.port)
        Browser_CopyText(buffer, size, "");
    else
        Browser_CopyText(buffer, size, cl_pinglist[n].info);
}

void Ping_Clear(int n) {
    // Zeroing the port is enough: the ping functions check it before they use the rest of the
    // slot, and an answer that comes later finds no waiting slot.
    if (Ping_InRange(n)) cl_pinglist[n].adr.port = 0;
}

int Ping_QueueCount(void) {
    int count = 0;
    for (int i = 0; i < MAX_PINGREQUESTS; i++) count += cl_pinglist[i].adr.port != 0;
    return count;
}

static int Ping_AddressIsPinged(netaddr_t address) {
    for (int i = 0; i < MAX_PINGREQUESTS; i++) {
        if (cl_pinglist[i].adr.port && NET_CompareAdr(cl_pinglist[i].adr, address)) return 1;
    }
    return 0;
}

// Meant to be called again and again: each call starts pings for visible entries as far as slots
// are free, then collects those that are done. It returns 0 only when no ping was running and none
// was started.
int Ping_UpdateVisible(int source) {
    int *count;
    server_info_record_t *list = Browser_List(source, &count, nullptr);
    if (!list) return 0;
    cls.pingUpdateSource = source;
    int status = 0;
    int slots = Ping_QueueCount();
    if (slots < MAX_PINGREQUESTS) {
        for (int i = 0; i < *count; i++) {
            server_info_record_t *entry = &list[i];
            if (!entry->visible) continue;
            // A global entry with ping 0 has no answer to show, so it gives its place to the last
            // waiting address. The new record has ping -1 and is therefore pinged in this same
            // pass.
            if (entry->ping == 0 && source == AS_GLOBAL && cls.numGlobalServerAddresses > 0)
                CL_ClearServerRecord(entry, &cls.globalServerAddresses[--cls.numGlobalServerAddresses]);
            if (entry->ping != -1) continue;
            if (slots >= MAX_PINGREQUESTS) break;
            // Two entries may share one address. The second keeps its -1 and needs no slot, since
            // the answer is written to every entry with that address.
            if (Ping_AddressIsPinged(entry->adr)) continue;
            int j = 0;
            while (j < MAX_PINGREQUESTS && cl_pinglist[j].adr.port) j++;
            if (j == MAX_PINGREQUESTS) break;
            Ping_Start(&cl_pinglist[j], entry->adr);
            slots++;
            status = 1;
        }
    }
    if (slots) status = 1;
    for (int i = 0; i < MAX_PINGREQUESTS; i++) {
        if (!cl_pinglist[i].adr.port) continue;
        int ping;
        Ping_GetResult(i, nullptr, 0, &ping);
        // Nonzero means answered or run out, and both free the slot. In the second case the list
        // entry holds 0 while the value here is the elapsed time.
        if (ping) {
            Ping_Clear(i);
            status = 1;
        }
    }
    return status;
}

// ---------------------------------------------------------------- status queries

status_slot_t *CL_FindStatusSlot(netaddr_t address) {
    // Looks for a slot of this address first, so one server does not take two, then for one no
    // longer needed, then for the earliest started. The result may still belong to another server,
    // so callers compare the address or overwrite it.
    for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++) {
        if (NET_CompareAdr(address, cl_serverStatusList[i].address)) return &cl_serverStatusList[i];
    }
    for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++) {
        if (cl_serverStatusList[i].retrieved) return &cl_serverStatusList[i];
    }
    status_slot_t *oldest = &cl_serverStatusList[0];
    for (int i = 1; i < MAX_SERVERSTATUSREQUESTS; i++) {
        if (cl_serverStatusList[i].startTime < oldest->startTime) oldest = &cl_serverStatusList[i];
    }
    return oldest;
}

static void CL_RequestStatus(status_slot_t *slot, netaddr_t address) {
    slot->address = address;
    slot->print = 0;
    slot->pending = 1;
    slot->retrieved = 0;
    slot->time = 0;
    slot->startTime = Com_CurrentMsec();
    NET_SendOutOfBandText(NS_CLIENT, address, "getstatus");
}

// Polled by its caller: 0 means ask again later, 1 means the text is in the buffer. A null address
// gives up all slots, and a null buffer gives up the slot found for that address.
int CL_QueryServerStatus(const char *addressText, char *buffer, int size) {
    if (!addressText) {
        for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++) {
            cl_serverStatusList[i].address.port = 0;
            cl_serverStatusList[i].retrieved = 1;
        }
        return 0;
    }
    netaddr_t to;
    if (!NET_StringToAddress(addressText, &to)) return 0;
    status_slot_t *slot = CL_FindStatusSlot(to);
    if (!buffer) {
        slot->retrieved = 1;
        return 0;
    }
    if (NET_CompareAdr(slot->address, to)) {
        if (!slot->pending) {
            Browser_CopyText(buffer, size, slot->string);
            slot->retrieved = 1;
            // Start time 0 also puts the slot first when the earliest one is sought. The address
            // stays, so asking again before the slot is reused gives the same text.
            slot->startTime = 0;
            return 1;
        }
        int resend = cl_serverStatusResendTime ? cl_serverStatusResendTime->integer : 750;
        if (Com_CurrentMsec() - slot->startTime >= resend) CL_RequestStatus(slot, to);
    } else if (slot->retrieved) {
        // A slot of another server that is not yet retrieved is left alone: nothing is sent, and
        // the caller gets 0 and tries again.
        CL_RequestStatus(slot, to);
    }
    return 0;
}

void CL_ServerStatus_f(void) {
    const char *target;
    if (Cmd_ArgCount() >= 2) {
        target = Cmd_ArgAt(1);
    } else {
        if (cls.state != CONN_ACTIVE || clconn.demoPlaying) {
            Com_ConsolePrint("Not connected to a server.\n");
            Com_ConsolePrint("Usage: serverstatus [server]\n");
            return;
        }
        target = cls.servername;
    }
    netaddr_t to;
    if (!NET_StringToAddress(target, &to)) return;
    NET_SendOutOfBandText(NS_CLIENT, to, "getstatus");
    status_slot_t *slot = CL_FindStatusSlot(to);
    slot->address = to;
    // With print set, the answer goes to the console and the slot is marked retrieved at once,
    // since no query will come to fetch the text.
    slot->print = 1;
    slot->pending = 1;
}

// fmt must take exactly one string; text from the network is passed only as its argument. What
// does not fit is cut off, and a full string stays as it is.
static void CL_AppendStatus(status_slot_t *slot, const char *fmt, const char *text) {
    int length = (int)strlen(slot->string);
    if (length < (int)sizeof(slot->string) - 1)
        Com_sprintf(slot->string + length, sizeof(slot->string) - length, fmt, text);
}

void CL_HandleStatusResponse(netaddr_t from, msg_t *msg) {
    status_slot_t *slot = nullptr;
    for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++) {
        if (NET_CompareAdr(from, cl_serverStatusList[i].address)) {
            slot = &cl_serverStatusList[i];
            break;
        }
    }
    if (!slot) return;

    const char *settings = MSG_ReadStringLine(msg);
    slot->string[0] = 0;
    CL_AppendStatus(slot, "%s", settings);
    if (slot->print) {
        Com_ConsolePrint("Server settings:\n");
        const char *cursor = settings;
        char key[BIG_INFO_STRING], value[BIG_INFO_STRING];
        while (*cursor) {
            Info_NextPair(&cursor, key, value);
            if (!key[0]) break;
            Com_ConsolePrint("%-24s", key);
            Com_ConsolePrint("%s\n", value);
        }
    }
    CL_AppendStatus(slot, "%s", "\\");
    if (slot->print) {
        Com_ConsolePrint("\nPlayers:\n");
        Com_ConsolePrint("num: score: ping: name:\n");
    }
    int number = 0;
    for (const char *line = MSG_ReadStringLine(msg); line[0]; line = MSG_ReadStringLine(msg), number++) {
        CL_AppendStatus(slot, "\\%s", line);
        if (slot->print) {
            int score = 0, ping = 0;
            sscanf(line, "%d %d", &score, &ping);
            // The name is everything after the second space, so spaces inside it are kept: 5 40
            // "big grunt" gives score 5, ping 40 and "big grunt" with its quotes.
            const char *name = strchr(line, ' ');
            if (name) name = strchr(name + 1, ' ');
            name = name ? name + 1 : "unknown";
            Com_ConsolePrint("%-2d   %-3d    %-3d   %s\n", number, score, ping, name);
        }
    }
    CL_AppendStatus(slot, "%s", "\\");
    slot->time = Com_CurrentMsec();
    slot->address = from;
    slot->pending = 0;
    if (slot->print) slot->retrieved = 1;
}

// ---------------------------------------------------------------- message of the day

void CL_AskMessageOfTheDay(void) {
    if (!cl_motd || !cl_motd->integer) return;
    const char *host = Browser_UpdateSetting()->string;
    if (!host[0]) return;
    Com_ConsolePrint("Resolving %s\n", host);
    if (!Browser_ResolveHost(host, PORT_UPDATE, &cls.updateServer)) {
        Com_ConsolePrint("Couldn't resolve address\n");
        return;
    }
    const byte *ip = cls.updateServer.ip;
    Com_ConsolePrint("%s resolved to %i.%i.%i.%i:%i\n", host, ip[0], ip[1], ip[2], ip[3],
                     Browser_HostPort(cls.updateServer.port));
    // The number ties the reply to this request: CL_HandleMotdReply takes only a reply that
    // repeats it.
    snprintf(cls.updateChallenge, sizeof(cls.updateChallenge), "%i", ((rand() << 16) ^ rand()) ^ Com_CurrentMsec());
    char info[MAX_INFO_STRING];
    info[0] = 0;
    Info_SetValueForKey(info, "challenge", cls.updateChallenge);
    Info_SetValueForKey(info, "renderer", cls.glconfig.rendererText);
    Info_SetValueForKey(info, "version", Cvar_StringValue("version"));
    NET_SendOutOfBandText(NS_CLIENT, cls.updateServer, "getmotd \"%s\"\n", info);
}

void CL_HandleMotdReply(netaddr_t from) {
    // An empty challenge means nothing was asked, so it is tested first and cannot be matched by a
    // reply that carries no challenge.
    if (!cls.updateChallenge[0] || !NET_CompareAdr(from, cls.updateServer)) return;
    const char *info = Cmd_ArgAt(1);
    if (strcmp(Info_ValueForKey(info, "challenge"), cls.updateChallenge)) return;
    K_strncpyz(cls.updateInfoString, info, sizeof(cls.updateInfoString));
    Cvar_ForceSet("cl_motdString", Info_ValueForKey(info, "motd"));
}
