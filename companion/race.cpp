// Race timers, the ten-row records table and its per-map file, and the trigger relay
// that the race targets put on the triggers that fire them.
#include "companion/companion_local.h"

#include <stdlib.h>
#include <string.h>

// One race state per client: connecting sets RACE_IDLE, the start target RACE_RUNNING and the stop
// target RACE_FINISHED. Checkpoint and stop report times only while it is RACE_RUNNING, and race
// end and shutdown clear the whole array.
unsigned char g_raceState[MAX_GCLIENTS];
// Only the first g_recordCount rows are valid. G_InsertRecord looks for the first slower row, so
// it relies on the rows running from fastest to slowest.
race_record_t g_records[MAX_RACE_RECORDS];
int g_recordCount;
int g_recordsLoaded;   // the file is written back only over a table that was read from it
// Zero means no end is pending; otherwise it is the level time at which G_RaceEnd ran, and
// G_RaceAnnounce counts from it.
int g_raceEndTime;

namespace {

char g_mapname[64];

// The operator's values of the variables the race rules force for a moment.
int g_timelimitForced;
// Meaningful only while the matching forced flag is set; RestoreCvar ignores it otherwise.
char g_savedTimelimit[MAX_CVAR_VALUE_STRING];
int g_gravityForced;
char g_savedGravity[MAX_CVAR_VALUE_STRING];

// Last target that fired a centre print for each client, and when it last fired: a player
// standing in a relay trigger fires it every frame, and one reliable command per touch
// overflows the client. Only such repeats are held back: a touch in the latest or the
// previous level frame continues a stay, while a player who left the trigger for a whole
// frame and crosses it again is told again.
int g_lastPrintTarget[MAX_GCLIENTS];
int g_lastPrintTime[MAX_GCLIENTS];
// The two latest level times the module frame saw, newest first.
int g_frameTimes[2] = {-1, -1};

// The key is the entity number plus one, so 0 can mean that nothing was printed yet. With frames
// at 1000 and 1050, a print at 1000 makes one at 1050 a repeat, while a last print at 950 lets the
// text through. The time is stored even for a held-back print, or a long stay would be announced
// again every few frames.
void RaceCenterPrint(game_entity_t *target, game_entity_t *player, const char *text) {
    int n = G_EntityNumber(player);
    int key = G_EntityNumber(target) + 1;
    int now = g_level->time;
    int stayFrom = g_frameTimes[1] >= 0 ? g_frameTimes[1] : now;
    bool repeat = g_lastPrintTarget[n] == key && g_lastPrintTime[n] >= stayFrom && g_lastPrintTime[n] <= now;
    g_lastPrintTarget[n] = key;
    g_lastPrintTime[n] = now;
    if (!repeat) trap_SendServerCommand(n, text);
}

// The operator's value is saved only on the first call. A second call before the restore would
// otherwise save the forced value and make it permanent.
void ForceCvar(const char *name, const char *value, int *forced, char *saved) {
    if (!*forced) {
        trap_Cvar_VariableStringBuffer(name, saved, MAX_CVAR_VALUE_STRING);
        *forced = 1;
    }
    trap_Cvar_Set(name, value);
}

// Does nothing unless a value is being forced, so the timed restores and the one at shutdown can
// both run without writing back a stale value.
void RestoreCvar(const char *name, int *forced, const char *saved) {
    if (!*forced) return;
    *forced = 0;
    trap_Cvar_Set(name, saved);
}

// The name is placed inside a console command, where a semicolon or line break would end the
// command and a quote would change how it is split.
bool MapNameSafeForCommand(const char *name) {
    for (const char *p = name; *p; p++)
        if (*p == ';' || *p == '"' || *p == '\n' || *p == '\r') return false;
    return true;
}

// The decimal value of at most n characters from s, never past end.
int FieldValue(const char *s, const char *end, int n) {
    // At most 15 characters are copied so that the digits end in a zero byte before atoi; an empty
    // field gives 0.
    char tmp[16];
    int k = 0;
    while (k < n && k < (int)sizeof(tmp) - 1 && s + k < end) {
        tmp[k] = s[k];
        k++;
    }
    tmp[k] = 0;
    return atoi(tmp);
}

}   // namespace

void G_SplitTime(int elapsed, int *minutes, int *seconds, int *milliseconds) {
    // For example, 83456 gives 1 minute, 23 seconds and 456 milliseconds.
    int whole = elapsed / 1000;
    *minutes = whole / 60;
    *seconds = whole - *minutes * 60;
    *milliseconds = elapsed - whole * 1000;
}

// ---------------------------------------------------------------- target callbacks

void RaceStartUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator) {
    if (!activator || !activator->client) return;
    // Read from the same clock as in the checkpoint and stop targets, not from level time, so the
    // differences are real elapsed milliseconds. Crossing the start again restarts the run.
    activator->timestamp = trap_Milliseconds();
    RaceCenterPrint(self, activator, "cp \"GO GO GO !!!\"");
    g_raceState[G_EntityNumber(activator)] = RACE_RUNNING;
    // From now on the trigger that fired this target passes each touch by a client straight on to
    // its targets.
    if (other) other->touch = MultiTriggerTouch;
}

void RaceCheckpointUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator) {
    // Read first, so the work below does not add to the player's time.
    int now = trap_Milliseconds();
    if (!activator || !activator->client) return;
    // Set before the state check, so a player who is not racing also switches the trigger to the
    // relay.
    if (other) other->touch = MultiTriggerTouch;
    if (g_raceState[G_EntityNumber(activator)] != RACE_RUNNING) return;
    int m, s, ms;
    G_SplitTime(now - activator->timestamp, &m, &s, &ms);
    char text[64];
    Com_sprintf(text, sizeof(text), "cp \"%02d:%02d:%03d\n\"", m, s, ms);
    RaceCenterPrint(self, activator, text);
}

// Ends a run once: the state leaves RACE_RUNNING, so further touches of the trigger return early.
// That is why the finish text is sent directly, without the repeat check of RaceCenterPrint.
void RaceStopUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator) {
    int now = trap_Milliseconds();
    if (!activator || !activator->client) return;
    int m, s, ms;
    G_SplitTime(now - activator->timestamp, &m, &s, &ms);
    if (other) other->touch = MultiTriggerTouch;
    int n = G_EntityNumber(activator);
    if (g_raceState[n] != RACE_RUNNING) return;
    char name[512];
    G_DisplayName(n, name, sizeof(name));
    char text[1024];
    Com_sprintf(text, sizeof(text), "cp \"Finish: %02d:%02d:%03d\n\"", m, s, ms);
    trap_SendServerCommand(n, text);
    Com_sprintf(text, sizeof(text), "print \"Time performed by %s ^s: %02d:%02d:%03d\n\"", name, m, s, ms);
    trap_SendServerCommand(-1, text);
    G_LogLine("Time performed by id %d <%s> : %02d:%02d:%03d\n", n, name, m, s, ms);
    g_raceState[n] = RACE_FINISHED;
    // A time that is too slow, or no better than the player's own row, is announced and logged but
    // leaves the table as it was.
    G_InsertRecord(name, m, s, ms);
}

void RemovePortalsUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator) {
    if (!activator || !activator->client) return;
    if (other) other->touch = MultiTriggerTouch;
    G_ReleasePortalGroup(activator, PORTAL_BLUE);
    G_ReleasePortalGroup(activator, PORTAL_RED);
}

// Gravity is one server-wide variable, so this affects every player. Each use of the same target
// moves its restore to 600 ms after the latest use.
void GravityOffUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator) {
    if (!activator || !activator->client) return;
    ForceCvar("g_gravity", "0", &g_gravityForced, g_savedGravity);
    self->think = GravityRestoreThink;
    self->nextthink = g_level->time + 600;
}

void GravityRestoreThink(game_entity_t *self) {
    RestoreCvar("g_gravity", &g_gravityForced, g_savedGravity);
    // Clears the timer and callback so that the restore runs once for each time it is set.
    self->nextthink = 0;
    self->think = nullptr;
}

void KillZoneUse(game_entity_t *self, game_entity_t *other, game_entity_t *activator) {
    if (!activator || !activator->client) return;
    if (other) other->touch = MultiTriggerTouch;
    G_InflictDamage(activator, nullptr, nullptr, nullptr, activator->r.currentOrigin, 100000, DAMAGE_NO_PROTECTION,
                    MOD_TARGET_LASER);
    // The relay can fire this at every touch, so the text goes through the repeat check.
    RaceCenterPrint(self, activator, "cp \"Don't touch it!\"");
}

// Fires the targets at every touch by a client and keeps no wait time of its own; the targets
// limit their own repeats.
void MultiTriggerTouch(game_entity_t *self, game_entity_t *toucher, trace_result_t *trace) {
    if (!toucher || !toucher->client) return;
    self->activator = toucher;
    G_FireTargets(self, toucher);
}

// ---------------------------------------------------------------- records table

int G_InsertRecord(const char *name, int minutes, int seconds, int milliseconds) {
    // Equal times are passed over, so on a tie the earlier record keeps the better place. The
    // result is the new row's index, or -1 if the table did not change.
    int total = (minutes * 60 + seconds) * 1000 + milliseconds;
    int position = 0;
    while (position < g_recordCount && g_records[position].total <= total) position++;
    if (position >= MAX_RACE_RECORDS) return -1;
    int own = 0;
    while (own < g_recordCount && strcmp(g_records[own].name, name)) own++;
    // The player already has a row that is faster or just as fast, so each name keeps only its
    // best time.
    if (own < position) return -1;
    // The row that is given up: the player's old one, the first free one for a new name, or the
    // tenth when the table is full. With the old row at 3 and the new place at 1, rows 1 and 2
    // move to 2 and 3, and the old time is overwritten.
    int last = own < MAX_RACE_RECORDS - 1 ? own : MAX_RACE_RECORDS - 1;
    // Runs from the bottom up, so each row is copied before the one above it lands there.
    for (int k = last - 1; k >= position; k--) {
        g_records[k + 1] = g_records[k];
        g_records[k + 1].rank = k + 2;
    }
    race_record_t *r = &g_records[position];
    r->rank = position + 1;
    r->minutes = minutes;
    r->seconds = seconds;
    r->milliseconds = milliseconds;
    r->total = total;
    K_strncpyz(r->name, name, sizeof(r->name));
    // The table grows only for a new name while there is room; replacing an old row or dropping
    // the last one keeps the count.
    if (position == g_recordCount || (own == g_recordCount && g_recordCount < MAX_RACE_RECORDS)) g_recordCount++;
    return position;
}

// Rows at fixed positions ("%02d. %02d:%02d:%03d %s" and a line break). Every step stays
// inside its own line: a short line gives zeros and an empty name, a line without the
// minutes' colon ends the table there.
int G_ParseRecords(const char *text, race_record_t *rows, int maxRows) {
    // Fields after the minutes are found from the first colon, because minutes may have more than
    // two digits. In "01. 01:23:456 Al" the seconds start 1 after it, the milliseconds 4 and the
    // name 8, giving a total of 83456.
    const char *p = text;
    const char *end = text + strlen(text);
    int count = 0;
    while (p < end && count < maxRows) {
        if (*p == '\r' || *p == '\n') {
            p++;
            continue;
        }
        const char *lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') lineEnd++;
        race_record_t *r = &rows[count];
        memset(r, 0, sizeof(*r));
        r->rank = FieldValue(p, lineEnd, 2);
        const char *q = lineEnd - p > 4 ? p + 4 : lineEnd;
        const char *colon = q;
        while (colon < lineEnd && *colon != ':') colon++;
        // This row is not counted, though it has already been cleared and given its rank.
        if (colon >= lineEnd) break;
        r->minutes = FieldValue(q, colon, 7);
        if (colon + 1 < lineEnd) r->seconds = FieldValue(colon + 1, lineEnd, 2);
        if (colon + 4 < lineEnd) r->milliseconds = FieldValue(colon + 4, lineEnd, 3);
        const char *name = colon + 8;
        if (name < lineEnd) {
            int n = (int)(lineEnd - name);
            if (n > (int)sizeof(r->name) - 1) n = (int)sizeof(r->name) - 1;
            memcpy(r->name, name, (size_t)n);
            r->name[n] = 0;
        }
        // Worked out from the fields, as the line holds no total.
        r->total = (r->minutes * 60 + r->seconds) * 1000 + r->milliseconds;
        count++;
        p = lineEnd;
    }
    return count;
}

// Writes the layout that G_ParseRecords reads back, so the two must change together. The length is
// measured on the finished text, so a line cut to fit the buffer is still reported correctly.
int G_FormatRecordLine(const race_record_t *r, char *out, int size) {
    Com_sprintf(out, size, "%02d. %02d:%02d:%03d %s%c%c", r->rank, r->minutes, r->seconds, r->milliseconds, r->name, 13,
                10);
    return (int)strlen(out);
}

void G_ReadRecords(void) {
    static char buffer[RECORDS_FILE_BUFFER];
    char path[MAX_KPATH];
    Com_sprintf(path, sizeof(path), "maps/%s.rec", g_mapname);
    g_recordCount = 0;
    // Set before the open, so a map without a records file starts with an empty table that may be
    // written later.
    g_recordsLoaded = 1;
    file_handle_t f = 0;
    int length = trap_FS_FOpenFile(path, &f, FS_READ);
    if (!f) return;
    if (length < 0) length = 0;
    // Leaves one byte for the closing zero; a longer file is read only up to there.
    if (length > (int)sizeof(buffer) - 1) length = (int)sizeof(buffer) - 1;
    buffer[0] = 0;
    if (length > 0) trap_FS_Read(buffer, length, f);
    buffer[length] = 0;
    g_recordCount = G_ParseRecords(buffer, g_records, MAX_RACE_RECORDS);
    trap_FS_FCloseFile(f);
}

// Replaces the whole file with the current rows. Without the loaded check, a call before any read
// would overwrite the saved records with an empty table.
void G_WriteRecords(void) {
    if (!g_recordsLoaded) return;
    char path[MAX_KPATH];
    Com_sprintf(path, sizeof(path), "maps/%s.rec", g_mapname);
    file_handle_t f = 0;
    if (trap_FS_FOpenFile(path, &f, FS_WRITE) < 0 || !f) {
        G_ConsolePrint("^3WARNING: could not write %s\n", path);
        return;
    }
    for (int i = 0; i < g_recordCount; i++) {
        char line[600];
        int length = G_FormatRecordLine(&g_records[i], line, sizeof(line));
        trap_FS_Write(line, length, f);
    }
    trap_FS_FCloseFile(f);
}

// ---------------------------------------------------------------- race end and lifecycle

void G_RaceEnd(void) {
    // So small a limit makes the match run out of time almost at once; G_RaceAnnounce or
    // G_RestoreForcedCvars puts the operator's value back.
    ForceCvar("timelimit", "0.001", &g_timelimitForced, g_savedTimelimit);
    // Ends the runs still going, so a late finish cannot enter the table after it is written.
    memset(g_raceState, 0, sizeof(g_raceState));
    G_WriteRecords();
    g_raceEndTime = g_level->time;
}

void G_RaceAnnounce(void) {
    // Waits three seconds of level time after the end. It can be called at any time, as the end
    // time is cleared below and the results go out once.
    if (!g_raceEndTime || g_level->time < g_raceEndTime + 3000) return;
    trap_SendServerCommand(-1, "print \"Top 10 results:\n\"");
    for (int i = 0; i < g_recordCount; i++) {
        const race_record_t *r = &g_records[i];
        char text[1024];
        Com_sprintf(text, sizeof(text), "print \"%d. %02d:%02d:%03d %s^s\n\"", r->rank, r->minutes, r->seconds,
                    r->milliseconds, r->name);
        trap_SendServerCommand(-1, text);
    }
    if (MapNameSafeForCommand(g_mapname)) {
        char command[128];
        Com_sprintf(command, sizeof(command), "motd all maps/%s.rec\n", g_mapname);
        trap_SendConsoleCommand(EXEC_NOW, command);
    } else {
        G_ConsolePrint("^3WARNING: map name unfit for the motd command\n");
    }
    g_raceEndTime = 0;
    RestoreCvar("timelimit", &g_timelimitForced, g_savedTimelimit);
}

void G_RaceStartUp(void) {
    g_raceEndTime = 0;
    // Frame times from an earlier level would make the repeat check compare unrelated clocks, so
    // the history starts again from the current time.
    g_frameTimes[0] = g_level ? g_level->time : -1;
    g_frameTimes[1] = -1;
    memset(g_lastPrintTarget, 0, sizeof(g_lastPrintTarget));
    // G_ReadRecords builds its path from this name, so it has to be filled in first.
    trap_Cvar_VariableStringBuffer("mapname", g_mapname, sizeof(g_mapname));
    char path[MAX_KPATH];
    Com_sprintf(path, sizeof(path), "maps/%s.rec", g_mapname);
    trap_Cvar_Set("zr_motd", path);
    G_ReadRecords();
}

void G_RestoreForcedCvars(void) {
    RestoreCvar("timelimit", &g_timelimitForced, g_savedTimelimit);
    RestoreCvar("g_gravity", &g_gravityForced, g_savedGravity);
}

// A second call with the same time is ignored. Otherwise both entries would hold the current time,
// and a touch in the frame before would no longer count as part of a stay.
void G_RaceNoteFrame(int levelTime) {
    if (levelTime == g_frameTimes[0]) return;
    g_frameTimes[1] = g_frameTimes[0];
    g_frameTimes[0] = levelTime;
}

// The table is written while g_mapname still names this map, and forced variables go back so that
// they do not outlast the level.
void G_RaceShutdown(void) {
    G_WriteRecords();
    memset(g_raceState, 0, sizeof(g_raceState));
    G_RestoreForcedCvars();
}

// A slot is reused, so the new player must not inherit a run in progress or have a first message
// held back because of the last one.
void G_RaceClientConnected(int clientNum) {
    g_raceState[clientNum] = RACE_IDLE;
    g_lastPrintTarget[clientNum] = 0;
}
