// Portals: a client's plasma opens its blue portal and its BFG its red one; touching
// one while moving into it moves the toucher out of the other. A portal is a group of
// five entities (item, exit marker, model, camera, surface) linked through the two
// group-link words.
//
// The angle rules compare floats exactly and truncate toward zero where the rules say
// so; VectorToAnglesSigned gives a floor normal pitch -90 and a ceiling normal pitch 90
// exactly, which the floor and ceiling tests rely on.
#include "companion/companion_local.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// The group names never change for a client and colour, so they live here instead of
// in the pool: a group is created again after every death, and pool blocks are never
// given back.
enum { NAME_ITEM_TARGET, NAME_MARKER, NAME_CAMERA, NAME_SURFACE_TARGET };
// Indexed by client, colour row and name kind; entities keep bare pointers into these buffers as
// their target and targetname.
char g_portalNames[MAX_GCLIENTS][2][4][20];

// The two rows cross over: each item's target number is the other colour's marker number, and each
// surface's target number is the other colour's camera number. For client 5, row 0 gives its item
// target "portal_02_5", which is also the marker name in row 1. G_PickTarget therefore finds the
// far side by name alone, and the client number at the end keeps players' pairs apart.
const char *PortalName(int clientNum, int colour, int which) {
    static const int numbers[2][4] = {{2, 1, 4, 3}, {1, 2, 3, 4}};
    char *name = g_portalNames[clientNum & (MAX_GCLIENTS - 1)][colour][which];
    snprintf(name, 20, "portal_0%d_%d", numbers[colour][which], clientNum);
    return name;
}

// Returns a reference to the pointer itself, so callers can both read the owner's item and assign
// it.
game_entity_t *&OwnerLink(game_entity_t *owner, int colour) {
    return colour == PORTAL_BLUE ? owner->link1 : owner->link2;
}

struct portal_group_t {
    game_entity_t *item, *marker, *model, *camera, *surface;
};

// Walks the links down from the item and is true only if all five parts are there. After false the
// struct may be partly filled and must not be used.
bool Group(game_entity_t *item, portal_group_t *g) {
    memset(g, 0, sizeof(*g));
    if (!item) return false;
    g->item = item;
    g->marker = item->link1;
    g->model = item->link2;
    if (!g->marker || !g->model) return false;
    g->camera = g->model->link1;
    g->surface = g->model->link2;
    return g->camera && g->surface;
}

game_entity_t *SpawnPart(const char *classname) {
    game_entity_t *e = G_Spawn();
    e->classname = (char *)classname;
    e->neverFree = 1;
    return e;
}

// Sets only what stays the same while a portal moves; G_OpenPortal fills in positions, angles and
// boxes, and links the parts into the world. The owner must have a client.
void CreateGroup(int colour, game_entity_t *owner, portal_group_t *g) {
    int cn = owner->client->ps.clientNum;
    bool blue = colour == PORTAL_BLUE;

    g->item = SpawnPart(blue ? "portal_blue" : "portal_red");
    g->marker = SpawnPart("target_position");
    g->model = SpawnPart("misc_model");
    g->camera = SpawnPart("misc_portal_camera");
    g->surface = SpawnPart("misc_portal_surface");

    game_entity_t *it = g->item;
    int row = blue ? ITEM_ROW_PORTAL_BLUE : ITEM_ROW_PORTAL_RED;
    it->s.eType = ET_ITEM;
    it->s.modelindex = row;
    it->s.modelindex2 = 1;
    it->item = &bg_itemlist[row];
    // The item is the touch volume only: it has no contents for traces to hit and is not drawn.
    // Players see the separate model entity.
    it->r.contents = 0;
    it->r.svFlags |= SVF_HIDDEN;
    it->s.eFlags |= EF_NODRAW;
    it->target = (char *)PortalName(cn, colour, NAME_ITEM_TARGET);
    it->touch = ItemTouch;
    it->flags = FL_DROPPED_ITEM;
    it->s.pos.trType = TR_STATIONARY;
    it->parent = owner;

    g->marker->targetname = (char *)PortalName(cn, colour, NAME_MARKER);

    g->model->model = (char *)(blue ? "models/portal/portal_blue.md3" : "models/portal/portal_red.md3");
    g->model->s.modelindex = blue ? 1 : 2;
    g->model->r.svFlags = SVF_ALWAYSSENT;

    g->camera->targetname = (char *)PortalName(cn, colour, NAME_CAMERA);
    VectorClear(g->camera->r.mins);
    VectorClear(g->camera->r.maxs);
    // PortalSurfaceLocateCamera reads this bit and then leaves the surface's powerups at 0, which
    // keeps the camera view from swinging.
    g->camera->spawnflags |= 4;

    g->surface->target = (char *)PortalName(cn, colour, NAME_SURFACE_TARGET);
    VectorClear(g->surface->r.mins);
    VectorClear(g->surface->r.maxs);
    g->surface->s.eType = ET_PORTAL;
    g->surface->r.svFlags = SVF_PORTALVIEW;

    it->link1 = g->marker;
    it->link2 = g->model;
    g->model->link1 = g->camera;
    g->model->link2 = g->surface;
    OwnerLink(owner, colour) = it;
}

void Forward(const vec3_t angles, vec3_t f) { AnglesToVectors(angles, f, nullptr, nullptr); }

}   // namespace

// Turns degrees into 256 steps per circle, dropping fractions: 90 gives 64, and so does 450. A
// negative input gives a negative result, so callers first add 360 or 720.
int G_PortalRoll(float v) { return (((int)v) % 360) * 256 / 360; }

// Carries a direction, given as angles, from the entry portal (src) to the exit portal (dst). Yaw
// is kept relative to the portal and turned half round, so moving in becomes moving out: entering
// at yaw 180 through a portal facing 0, with the exit facing 90, gives 990 % 360 - 180 = 90. The
// 720 keeps the sum positive for signed angles, as % would otherwise give a negative remainder.
void G_PortalExitAngles(const vec3_t in, const vec3_t src, const vec3_t dst, vec3_t out) {
    float yaw = (float)(((int)(in[1] + 720 + dst[1] - src[1])) % 360 - 180);
    // Opposite pitches, meaning two walls or a floor with a ceiling, keep the pitch: falling into
    // a floor portal goes on as falling out of the ceiling.
    if (-dst[0] == src[0]) {
        VectorSet(out, in[0], yaw, 0);
        return;
    }
    // Two floors or two ceilings flip the pitch, so a fall into one comes out as a rise from the
    // other. Two upright walls have already returned above.
    if (dst[0] == src[0]) {
        VectorSet(out, -in[0], yaw, 0);
        return;
    }
    // The mixed case, such as wall to floor, tilts the yawed direction about the axis square to
    // both portal directions. With in (0,180,0), src (0,0,0) and dst (-90,0,0), w is (1,0,0), the
    // axis (0,1,0) and the angle -90, giving (0,0,1), straight up out of the floor. Where p and q
    // would lie on one line and leave no axis, the two returns above have already answered.
    vec3_t wAngles = {in[0], yaw, 0};
    vec3_t pAngles = {src[0], (float)(((int)(dst[1] + 360)) % 360 - 180), src[2]};
    vec3_t w, p, q, axis, rotated;
    Forward(wAngles, w);
    Forward(pAngles, p);
    Forward(dst, q);
    CrossProduct(p, q, axis);
    VectorNormalize(axis);
    int sum = (int)(dst[0] + src[0]);
    float angle = -(float)(sum < 0 ? -sum : sum);
    VectorRotateAroundAxis(rotated, axis, w, angle);
    VectorToAnglesSigned(rotated, out);
}

void G_OpenPortalAtHit(int colour, game_entity_t *missile, const trace_result_t *trace) {
    game_entity_t *owner = missile->parent;
    // The fit test needs the owner's client number; a shot without a client owner opens nothing.
    if (!owner || !owner->client) return;
    const float *e = trace->endpos;
    const float *n = trace->plane.normal;
    vec3_t exitPoint;
    exitPoint[0] = e[0] + 30 * n[0];
    exitPoint[1] = e[1] + 30 * n[1];
    // On a floor, 28 units put the bottom of the fit box, 24 below its origin, 4 above the
    // surface. On a ceiling, 50 down leaves 17 above the box top at 33.
    exitPoint[2] = n[2] == 1.0f ? e[2] + 28 : e[2] + 50 * n[2];

    static const vec3_t fitMins = {-15, -15, -24}, fitMaxs = {15, 15, 33};
    trace_result_t fit;
    // Start and end are the same point, so this asks only whether a player-sized box is free
    // there, ignoring the owner. If it is blocked, the shot changes nothing and an earlier portal
    // of that colour stays where it was.
    trap_Trace(&fit, exitPoint, fitMins, fitMaxs, exitPoint, owner->client->ps.clientNum, MASK_SHOT);
    if (fit.allsolid || fit.fraction != 1.0f) return;

    vec3_t dir, angles;
    VectorCopy(missile->s.pos.trDelta, dir);
    // Only the heading of the shot matters; it supplies the yaw that a floor or ceiling normal
    // lacks.
    dir[2] = 0;
    VectorNormalize(dir);
    VectorToAnglesSigned(dir, angles);
    G_OpenPortal(colour, owner, e, exitPoint, n, angles[1]);
}

// Moves the owner's portal of this colour, or creates it first, and brings the other portal's view
// into line. The item's storedVelocity holds the portal's signed angles here, not a speed;
// G_PortalTouch reads it as the entry or exit direction.
game_entity_t *G_OpenPortal(int colour, game_entity_t *owner, const vec3_t e, const vec3_t exitPoint, const vec3_t n,
                            float shotYaw) {
    portal_group_t g;
    if (!Group(OwnerLink(owner, colour), &g)) {
        // An item with parts missing cannot be reused, and CreateGroup is about to overwrite the
        // owner's link to it, so what is left is released first.
        if (OwnerLink(owner, colour)) G_ReleasePortalGroup(owner, colour);
        CreateGroup(colour, owner, &g);
    }
    portal_group_t o;
    bool other = Group(OwnerLink(owner, colour == PORTAL_BLUE ? PORTAL_RED : PORTAL_BLUE), &o);

    // The touch box is thin along the normal and centred 4 units out. A wall facing +x gets x 0 to
    // 8, y -16 to 16 and z -24 to 24; a floor gets 48 by 48 and z 0 to 8; a ceiling reaches 8
    // units further down, z -16 to 0.
    float ax = fabsf(n[0]), ay = fabsf(n[1]), az = fabsf(n[2]);
    float hx = 4 + 12 * (1 - ax) + 8 * az;
    float hy = 4 + 12 * (1 - ay) + 8 * az;
    float hz = 4 + 20 * (1 - az);
    g.item->r.mins[0] = 4 * n[0] - hx;
    g.item->r.maxs[0] = 4 * n[0] + hx;
    g.item->r.mins[1] = 4 * n[1] - hy;
    g.item->r.maxs[1] = 4 * n[1] + hy;
    g.item->r.mins[2] = 4 * n[2] - hz - (n[2] < -0.9f ? 8 : 0);
    g.item->r.maxs[2] = 4 * n[2] + hz;

    VectorToAnglesSigned(n, g.item->storedVelocity);
    G_PlaceStill(g.item, e);
    VectorCopy(e, g.item->s.origin);

    VectorCopy(exitPoint, g.marker->s.origin);
    // The signed form is needed here because this pitch is compared with exactly -90 and 90 when
    // the other portal is opened later.
    VectorToAnglesSigned(n, g.marker->s.angles);

    VectorCopy(e, g.model->s.pos.trBase);
    VectorToAngles(n, g.model->s.apos.trBase);

    VectorCopy(exitPoint, g.camera->s.origin);
    G_PlaceStill(g.camera, exitPoint);
    VectorToAngles(n, g.camera->s.angles);
    // A camera's clientNum carries its view roll in 256 steps. A reused group still holds the roll
    // of its last place, so it starts again from zero.
    g.camera->s.clientNum = 0;

    G_PlaceStill(g.surface, e);
    VectorCopy(e, g.surface->s.origin);

    float y = shotYaw;
    float oPitch = other ? o.marker->s.angles[0] : 0;
    float oYaw = other ? o.model->s.apos.trBase[1] : 0;
    bool ceiling = n[2] == -1.0f, floor = n[2] == 1.0f;
    float Y = y;
    if (ceiling) {
        g.camera->s.angles[1] = Y;
        g.camera->s.clientNum = G_PortalRoll(Y + 360);
        if (other) o.camera->s.clientNum = g.camera->s.clientNum;
    } else if (floor) {
        // Turns the shot's yaw half round in whole degrees: 30 becomes 390 % 360 - 180 = -150.
        int iy = ((int)(y + 360)) % 360 - 180;
        Y = (float)iy;
        g.camera->s.angles[1] = Y;
        g.camera->s.clientNum = G_PortalRoll(360 - Y);
        if (other) o.camera->s.clientNum = ((360 - ((int)(Y + 360)) % 360) * 256) / 360;
    }
    if (ceiling || floor) {
        // A vertical normal has no useful yaw, so the chosen one replaces it in each part that is
        // read later: the item for exit angles, the model as oYaw when the other portal opens.
        g.marker->s.angles[1] = Y;
        g.model->s.apos.trBase[1] = Y;
        g.item->storedVelocity[1] = Y;
    } else if (other && oPitch != -90.0f && oPitch != 90.0f) {
        // With both portals on walls neither view is rolled, which also clears a roll the other
        // camera kept from an earlier pairing.
        g.camera->s.clientNum = 0;
        o.camera->s.clientNum = 0;
    }
    if (other) {
        // With both portals on floors or ceilings, one shared roll replaces the single values set
        // above; -1 means no such pair. A ceiling at yaw 90 with a floor at yaw 0 gives 810, then
        // 90 degrees, then 64. The added 720 keeps real rolls from going negative and being taken
        // for -1.
        int roll = -1;
        if (ceiling && oPitch == -90.0f)
            roll = G_PortalRoll(Y - oYaw + 720);
        else if (floor && oPitch == 90.0f)
            roll = G_PortalRoll(oYaw - Y + 720);
        else if (ceiling && oPitch == 90.0f)
            roll = G_PortalRoll(oYaw + Y + 720);
        else if (floor && oPitch == -90.0f)
            roll = G_PortalRoll(720 - oYaw - Y);
        if (roll >= 0) {
            g.camera->s.clientNum = roll;
            o.camera->s.clientNum = roll;
        }
    }

    if (other) {
        // Both surfaces look up their cameras again, because opening this portal moved one camera
        // and may have changed the roll of the other.
        g.surface->think = PortalSurfaceLocateCamera;
        g.surface->nextthink = g_level->time;
        o.surface->think = PortalSurfaceLocateCamera;
        o.surface->nextthink = g_level->time;
    } else {
        // With no far side yet, an origin2 equal to the origin makes the client draw the surface
        // as a mirror.
        VectorCopy(g.surface->s.origin, g.surface->s.origin2);
    }

    trap_LinkEntity(g.surface);
    trap_LinkEntity(g.camera);
    trap_LinkEntity(g.marker);
    trap_LinkEntity(g.model);
    trap_LinkEntity(g.item);
    return g.item;
}

// Copies what the client needs to draw the view from the target camera into the surface's own
// network fields. They are copies, so this must run again whenever a camera moves or its roll
// changes.
void PortalSurfaceLocateCamera(game_entity_t *surface) {
    game_entity_t *camera = G_PickTarget(surface->target);
    if (!camera) {
        G_ConsolePrint("Couldn't find target for misc_partal_surface\n");
        G_ReleaseEntity(surface);
        return;
    }
    surface->r.ownerNum = camera->s.number;
    if (camera->spawnflags & 1)
        surface->s.frame = 25;
    else if (camera->spawnflags & 2)
        surface->s.frame = 75;
    surface->s.powerups = (camera->spawnflags & 4) ? 0 : 1;
    surface->s.clientNum = camera->s.clientNum;
    VectorCopy(camera->s.origin, surface->s.origin2);
    vec3_t dir;
    // Cameras made by CreateGroup have no target, so their direction comes from their angles; a
    // camera with a target looks at it instead.
    game_entity_t *target = camera->target ? G_PickTarget(camera->target) : nullptr;
    if (target) {
        VectorSubtract(target->s.origin, camera->s.origin, dir);
        VectorNormalize(dir);
    } else {
        G_DirectionFromAngles(camera->s.angles, dir);
    }
    surface->s.eventParm = DirectionToByte(dir);
}

// Checks that the toucher is moving into the portal, turns its view and its motion separately
// through G_PortalExitAngles, settles the exit speed and teleports it. Until the owner has both
// colours open, touching does nothing. The result is 0 on every path.
int G_PortalTouch(game_entity_t *item, game_entity_t *toucher) {
    game_entity_t *owner = item->parent;
    if (!owner) return 0;
    bool blue = !strcmp(item->classname, "portal_blue");
    game_entity_t *otherItem = blue ? owner->link2 : owner->link1;
    if (!otherItem) return 0;
    game_entity_t *destination = G_PickTarget(item->target);
    if (!destination) {
        G_ConsolePrint("Couldn't find teleporter destination\n");
        return 0;
    }
    game_client_t *client = toucher->client;
    vec3_t d;
    if (client) {
        float *sv = toucher->storedVelocity;
        // A slight upward speed with no sideways motion counts as standing still. Otherwise, on a
        // floor portal, it would look like moving away and be refused below.
        if (sv[0] == 0 && sv[1] == 0 && sv[2] > 0 && sv[2] <= 3) {
            sv[2] = 0;
            client->ps.velocity[2] = 0;
        }
        VectorCopy(sv, d);
    } else {
        VectorCopy(toucher->s.pos.trDelta, d);
    }
    VectorNormalize(d);
    const float *src = item->storedVelocity;
    const float *dst = otherItem->storedVelocity;
    vec3_t f;
    Forward(src, f);
    float D = DotProduct(f, d);
    // D is positive when the motion points away from the surface, so a player who has just come
    // out is not taken straight back in. Standing still gives 0 and passes.
    if (D > 0.001f) return 0;

    vec3_t V;
    G_PortalExitAngles(toucher->s.apos.trBase, src, dst, V);

    float s;
    vec3_t v;
    if (client) {
        float moving = DotProduct(client->ps.velocity, client->ps.velocity);
        float stored = DotProduct(toucher->storedVelocity, toucher->storedVelocity);
        // The faster of the current and stored velocities is used, so speed already lost when the
        // touch is handled still carries through.
        if (moving < stored) VectorCopy(toucher->storedVelocity, client->ps.velocity);
        s = sqrtf(moving > stored ? moving : stored);
        VectorCopy(client->ps.velocity, v);
    } else {
        VectorCopy(toucher->s.pos.trDelta, v);
        s = VectorMagnitude(v);
    }
    vec3_t vn, a, M;
    VectorCopy(v, vn);
    VectorNormalize(vn);
    VectorToAnglesSigned(vn, a);
    G_PortalExitAngles(a, src, dst, M);

    if ((src[0] == -90.0f && dst[0] == -90.0f) || (src[0] == 90.0f && dst[0] == 90.0f)) {
        // Between two floors or two ceilings the yaw is mirrored, which works out as dst + src -
        // in. With both portals at yaw 0, a heading of 30 first becomes -150, then 870 % 360 - 180
        // = -30.
        V[1] = (float)(((int)(2 * (src[1] - toucher->s.apos.trBase[1]) + V[1] + 1080)) % 360 - 180);
        M[1] = (float)(((int)(2 * (src[1] - a[1]) + M[1] + 1080)) % 360 - 180);
    }
    vec3_t u;
    Forward(M, u);
    // Someone standing still or sliding along the surface has no clear way out, so part of the
    // exit normal is mixed in. Between two floors the upward share is larger and the speed at
    // least 200.
    if (D >= -0.001f) {
        vec3_t m;
        Forward(dst, m);
        u[0] = 10 * u[0] + m[0];
        u[1] = 10 * u[1] + m[1];
        if (dst[0] < -70 && src[0] < -70) {
            u[2] = 10 * u[2] + 20 * m[2];
            if (s <= 200) s = 200;
        } else {
            u[2] = 10 * u[2] + m[2];
        }
        VectorNormalize(u);
    }
    // Entering through a floor portal gives at least 200 units of speed, even to a toucher that
    // barely moved.
    if (src[0] < -80 && s < 200) s = 200;
    vec3_t velocity;
    VectorScale(u, s, velocity);
    // Stored as well, so that the next touch judges the direction of the exit and not that of the
    // entry.
    VectorCopy(velocity, toucher->storedVelocity);
    G_PortalTeleport(toucher, destination->s.origin, V, velocity);
    return 0;
}

// The entity is unlinked before it moves and linked again only once its new position is complete.
// Excluded racers neither telefrag anyone nor get linked again here.
void G_PortalTeleport(game_entity_t *ent, const vec3_t origin, const vec3_t angles, const vec3_t velocity) {
    trap_UnlinkEntity(ent);
    game_client_t *client = ent->client;
    if (client) {
        VectorCopy(origin, client->ps.origin);
        client->ps.origin[2] += 1;
        VectorCopy(velocity, client->ps.velocity);
        client->ps.pm_time = 160;
        client->ps.pm_flags |= 0x40;
        // Flipping this bit tells clients to jump to the new place instead of sliding the player
        // across the map.
        client->ps.eFlags ^= EF_TELEPORT_BIT;
        G_AimClient(ent, angles);
        bool excluded = client->raceMode == RACE_MODE_EXCLUDED;
        if (!excluded) G_Telefrag(ent);
        BG_CopyPlayerToEntity(&client->ps, &ent->s, 1);
        // Linking works out the world bounds from currentOrigin, so this has to come before the
        // link.
        VectorCopy(client->ps.origin, ent->r.currentOrigin);
        if (!excluded) trap_LinkEntity(ent);
        return;
    }
    vec3_t f;
    Forward(angles, f);
    VectorCopy(origin, ent->s.pos.trBase);
    VectorCopy(velocity, ent->s.pos.trDelta);
    VectorCopy(f, ent->s.apos.trBase);
    VectorCopy(origin, ent->r.currentOrigin);
    VectorCopy(f, ent->r.currentAngles);
    // The path restarts from the new base now; with the old start time the entity would appear
    // ahead of the exit by its whole flight so far.
    ent->s.pos.trTime = g_level->time;
    trap_LinkEntity(ent);
}
