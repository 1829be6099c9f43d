// Limits on the answers the server gives to senders nobody has verified.
//
// Every answer kind has a budget per source address (the whole host address, never a
// hash of it, so one address cannot take over or reset another's count) and an overall
// budget in short windows, so that a burst never lands in one frame. A quarter of the
// overall budget is kept for addresses that are not flooding: an address that ran into
// its own limit lately only gets the rest. When the table is full, new addresses share
// one bucket instead of pushing out addresses still being counted.
//
// Refused remote console attempts are only counted here and reported at most once per
// address per interval, with the count, and nothing of what they said.
#include "server/server_local.h"

#include "platform/platform.h"

#include <string.h>

namespace {

constexpr int kTableSize = 4096;   // a power of two
constexpr int kProbes = 16;
// An entry nobody has used this long holds no count that still matters.
constexpr int kStaleMsec = 2000;
constexpr int kTotalWindowMsec = 100;
constexpr int kReportMsec = 10000;
constexpr int kReportLines = 8;   // reports of refused rcon per interval, all addresses together
// New addresses while the table is full share one bucket with this many times an address's limit.
constexpr int kSharedFactor = 16;

struct limit_rule_t {
    int windowMsec;
    int perSource;
    int perSecond;   // overall
};

// Status replies are large (player lists): one a second to an address. Remote console:
// one request each half second from an address, and the refused ones share a small
// overall budget of their own, so guesses never use up the operator's answers.
const limit_rule_t sv_limitRules[LIMIT_KINDS] = {
    {1000, 4, 400},    // challenge
    {1000, 1, 50},     // status
    {1000, 4, 400},    // info
    {500, 1, 200},     // rcon with the right password
    {500, 1, 40},      // rcon refused
    {1000, 4, 200},    // connect
    {1000, 2, 100},    // disconnect to a channel packet that matches no session
};

struct source_limit_t {
    int used;
    int type;
    byte ip[4];
    byte ipx[10];
    int lastSeen;
    int windowStart[LIMIT_KINDS];
    int count[LIMIT_KINDS];
    int lastRefused[LIMIT_KINDS];   // 0: not lately
    int rconRefused;                // refused rcon attempts not yet reported
    int rconReportTime;
};

source_limit_t sv_sources[kTableSize];
source_limit_t sv_sharedSource;   // addresses that found no room
unsigned sv_hashSeed;
int sv_seeded;

int sv_totalWindowStart[LIMIT_KINDS];
int sv_totalCount[LIMIT_KINDS];

int sv_reportWindowStart;
int sv_reportLines;
int sv_rconUnreported;   // refusals of addresses whose report had no room (or that left the table)

int WindowAllows(int *windowStart, int *count, int now, int window, int limit) {
    if (*count == 0 || now - *windowStart >= window || now - *windowStart < 0) {
        *windowStart = now;
        *count = 0;
    }
    if (*count >= limit) return 0;
    (*count)++;
    return 1;
}

int SameHost(const source_limit_t *s, netaddr_t a) {
    if (s->type != a.type) return 0;
    if (a.type == ADDR_IPX || a.type == ADDR_BROADCAST_IPX) return !memcmp(s->ipx, a.ipx, sizeof(s->ipx));
    return !memcmp(s->ip, a.ip, sizeof(s->ip));
}

unsigned HostHash(netaddr_t a) {
    if (!sv_seeded) {
        // Keyed, so nobody can pick addresses that crowd one run of the table.
        Sys_StrongRandom(&sv_hashSeed, sizeof(sv_hashSeed));
        sv_seeded = 1;
    }
    unsigned h = 2166136261u ^ sv_hashSeed;
    auto mix = [&h](byte b) {
        h ^= b;
        h *= 16777619u;
    };
    mix((byte)a.type);
    if (a.type == ADDR_IPX || a.type == ADDR_BROADCAST_IPX)
        for (byte b : a.ipx) mix(b);
    else
        for (byte b : a.ip) mix(b);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Idle, and no refused rcon report of it is recent (else its next attempt would be
// reported again at once).
int Stale(const source_limit_t *s, int now) {
    int idle = now - s->lastSeen >= kStaleMsec || now - s->lastSeen < 0;
    int reported = s->rconReportTime && now - s->rconReportTime < kReportMsec && now - s->rconReportTime >= 0;
    return idle && !reported;
}

void ForgetEntry(source_limit_t *s) {
    sv_rconUnreported += s->rconRefused;
    memset(s, 0, sizeof(*s));
}

source_limit_t *FindSource(netaddr_t a, int now) {
    unsigned h = HostHash(a);
    source_limit_t *room = nullptr;
    for (int i = 0; i < kProbes; i++) {
        source_limit_t *s = &sv_sources[(h + i) & (kTableSize - 1)];
        if (s->used && SameHost(s, a)) return s;
        if (!room && (!s->used || Stale(s, now))) room = s;
    }
    if (!room) return &sv_sharedSource;
    if (room->used) ForgetEntry(room);
    room->used = 1;
    room->type = a.type;
    memcpy(room->ip, a.ip, sizeof(room->ip));
    memcpy(room->ipx, a.ipx, sizeof(room->ipx));
    return room;
}

int Exempt(netaddr_t a) { return a.type == ADDR_LOOPBACK || a.type == ADDR_BOT; }

}   // namespace

void SV_ClearSourceLimits(void) {
    memset(sv_sources, 0, sizeof(sv_sources));
    memset(&sv_sharedSource, 0, sizeof(sv_sharedSource));
    memset(sv_totalWindowStart, 0, sizeof(sv_totalWindowStart));
    memset(sv_totalCount, 0, sizeof(sv_totalCount));
    sv_reportWindowStart = sv_reportLines = sv_rconUnreported = 0;
}

int SV_SourceLimitAllows(netaddr_t from, int kind) {
    if (Exempt(from)) return 1;
    int now = Sys_ElapsedMsec();
    const limit_rule_t *rule = &sv_limitRules[kind];
    source_limit_t *s = FindSource(from, now);
    int shared = s == &sv_sharedSource;
    s->lastSeen = now;

    // The source first: a refused source uses none of the overall budget.
    int perSource = shared ? rule->perSource * kSharedFactor : rule->perSource;
    int startSave = s->windowStart[kind], countSave = s->count[kind];
    if (!WindowAllows(&s->windowStart[kind], &s->count[kind], now, rule->windowMsec, perSource)) {
        s->lastRefused[kind] = now ? now : 1;
        return 0;
    }
    int quiet = !shared && (!s->lastRefused[kind] || now - s->lastRefused[kind] >= 2 * rule->windowMsec ||
                            now - s->lastRefused[kind] < 0);
    int total = rule->perSecond * kTotalWindowMsec / 1000;
    if (total < 1) total = 1;
    int general = total - total / 4;
    if (general < 1) general = 1;
    int *count = &sv_totalCount[kind];
    if (!WindowAllows(&sv_totalWindowStart[kind], count, now, kTotalWindowMsec, quiet ? total : general)) {
        s->windowStart[kind] = startSave;
        s->count[kind] = countSave;
        return 0;
    }
    return 1;
}

void SV_NoteRefusedRcon(netaddr_t from) {
    int now = Sys_ElapsedMsec();
    if (now - sv_reportWindowStart >= kReportMsec || now - sv_reportWindowStart < 0) {
        sv_reportWindowStart = now;
        sv_reportLines = 0;
        if (sv_rconUnreported) {
            Com_ConsolePrint("Bad rcon: %i more refused from other addresses\n", sv_rconUnreported);
            sv_rconUnreported = 0;
            sv_reportLines++;
        }
    }
    source_limit_t *s = Exempt(from) ? nullptr : FindSource(from, now);
    if (!s || s == &sv_sharedSource) {
        // Nothing to keep the count in: it joins the summary of the interval.
        if (s) s->lastSeen = now;
        if (sv_reportLines < kReportLines && !s) {
            Com_ConsolePrint("Bad rcon from %s: 1 refused\n", NET_AddressToString(from));
            sv_reportLines++;
        } else {
            sv_rconUnreported++;
        }
        return;
    }
    s->lastSeen = now;
    s->rconRefused++;
    if (s->rconReportTime && now - s->rconReportTime < kReportMsec && now - s->rconReportTime >= 0) return;
    if (sv_reportLines >= kReportLines) return;   // reported when the address tries again later
    Com_ConsolePrint("Bad rcon from %s: %i refused\n", NET_AddressToString(from), s->rconRefused);
    sv_reportLines++;
    s->rconRefused = 0;
    s->rconReportTime = now ? now : 1;
}
