// Client commands the companion answers: the refusal of a second connection from one
// address, the name logs, and the removal of a leaving client's portals.
#include "companion/companion_local.h"

#include <string.h>

namespace {

// Answers connection, userinfo and disconnection commands for a client number. On connection the
// names are logged, then the address is compared with those of the other clients; a match undoes
// the connection and returns this text, while null accepts the client. Leaving clients have both
// of their portal groups released.
const char refusalText[] = "You have already connected to the server.";

// The result is cut to size. The callers' 24 bytes hold a dotted IPv4 address with port, at most
// 21 characters and the terminator.
void AddressOf(int clientNum, char *out, int size) {
    char userinfo[MAX_INFO_STRING];
    trap_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
    K_strncpyz(out, Info_ValueForKey(userinfo, "ip"), size);
}

// The host part before the first ':'; no ':' never matches.
bool SameHost(const char *a, const char *b) {
    // Comparing host lengths before the text keeps a host from matching a longer one that merely
    // begins with it. Ports are ignored.
    const char *ca = strchr(a, ':');
    const char *cb = strchr(b, ':');
    if (!ca || !cb) return false;
    if (ca - a != cb - b) return false;
    return !strncmp(a, b, (size_t)(ca - a));
}

}   // namespace

void G_NameLog(int clientNum) {
    char userinfo[MAX_INFO_STRING];
    trap_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
    char name[MAX_INFO_STRING];
    G_CleanText(name, sizeof(name), Info_ValueForKey(userinfo, "name"));
    G_LogLine("ClientName: %i %s\n", clientNum, name);
    G_CleanText(name, sizeof(name), Info_ValueForKey(userinfo, "zr_name"));
    G_LogLine("ClientZrName: %i %s\n", clientNum, name);
}

// Returns the first other client on the same host, or -1. Clients still connecting are compared
// too.
int G_FindSameAddress(int clientNum, const char *address) {
    int n = trap_Cvar_VariableIntegerValue("sv_maxclients");
    if (n <= 0) return -1;
    if (n > MAX_GCLIENTS) n = MAX_GCLIENTS;
    for (int i = 0; i < n; i++) {
        if (g_clients[i].connected == CON_DISCONNECTED) continue;
        if (i == clientNum) continue;
        char other[24];
        AddressOf(i, other, sizeof(other));
        if (!SameHost(address, other)) continue;
        char a[24], b[24];
        G_CleanText(a, sizeof(a), address);
        G_CleanText(b, sizeof(b), other);
        G_LogLine("client %d with ip %s has same ip as client %d with ip %s\n", clientNum, a, i, b);
        return i;
    }
    return -1;
}

const char *G_ClientConnect(int clientNum) {
    G_NameLog(clientNum);
    char address[24];
    AddressOf(clientNum, address, sizeof(address));
    // Only a server with dedicated set to 2 refuses duplicates; elsewhere the connection is
    // accepted after the names are logged.
    if (trap_Cvar_VariableIntegerValue("dedicated") != 2) return nullptr;
    if (G_FindSameAddress(clientNum, address) < 0) return nullptr;

    G_LogLine("Kick: %i multi connections\n", clientNum);
    G_LogLine("ClientDisconnect: %i\n", clientNum);
    char name[512];
    G_DisplayName(clientNum, name, sizeof(name));
    char text[1024];
    Com_sprintf(text, sizeof(text), "print \"%s^s dropped due to multi connections\n\"", name);
    trap_SendServerCommand(-1, text);

    // Undoes the connection by hand. The client is marked disconnected before the ranking runs, so
    // that the ranking sees the new state.
    game_entity_t *ent = &g_entities[clientNum];
    game_client_t *client = &g_clients[clientNum];
    trap_UnlinkEntity(ent);
    ent->s.modelindex = 0;
    ent->inuse = 0;
    ent->classname = (char *)"disconnected";
    client->connected = CON_DISCONNECTED;
    client->ps.persistant[PERS_TEAM] = TEAM_FREE;
    client->sessionTeam = TEAM_FREE;
    trap_SetConfigstring(CS_PLAYERS + clientNum, "");
    G_RankClients();
    return refusalText;
}

void G_ClientUserinfoChanged(int clientNum) { G_NameLog(clientNum); }

void G_ClientDisconnect(int clientNum) {
    game_entity_t *ent = &g_entities[clientNum];
    // An entity without a client record owns no portals to release.
    if (!ent->client) return;
    G_ReleasePortalGroup(ent, PORTAL_BLUE);
    G_ReleasePortalGroup(ent, PORTAL_RED);
}
