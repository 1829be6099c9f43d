// Bot library: reached through one entry, BotLib_GetAPI, which takes the engine's table of
// 22 services and returns the library's table of 134 functions (API version 2).
//
// Every record below crosses to the server, the server game module or the client-side
// modules; their layouts are fixed to the byte (little-endian, 32-bit x86) and pinned by
// static_asserts. Floats passed as arguments are plain floats here: the server's system
// call dispatch turns a module's bit pattern into the float before calling a slot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/shared/shared.h"

// BotLib_GetAPI accepts this one number and answers null for anything else. Raise it together with
// any change to a table's slot order, a signature or a record below, because both sides call
// through bare offsets and would otherwise misread each other without any error.
#define BOTLIB_API_VERSION 2

// ---------------------------------------------------------------- print types

#define PRT_MESSAGE 1
// The print types are plain numbers passed as the first argument of BotImport_Print, not bits to
// combine. They rise with severity, but only the last one changes the flow of control.
#define PRT_WARNING 2
#define PRT_ERROR 3
#define PRT_FATAL 4   // printed only; the library carries on
// Code after a print of this type is not reached, so release whatever must not leak before
// printing it.
#define PRT_EXIT 5    // the engine raises a drop error and does not return

// ---------------------------------------------------------------- error codes of the top-level entries

#define BLERR_NOERROR 0
// The codes are consecutive values, so compare them for equality. Zero is success, which makes a
// plain truth test on such a result mean failure.
#define BLERR_LIBRARYNOTSETUP 1
#define BLERR_INVALIDENTITYNUMBER 2
#define BLERR_NOAASFILE 3
#define BLERR_CANNOTOPENAASFILE 4
#define BLERR_WRONGAASFILEID 5
#define BLERR_WRONGAASFILEVERSION 6
#define BLERR_CANNOTREADAASLUMP 7
#define BLERR_CANNOTLOADICHAT 8
#define BLERR_CANNOTLOADITEMWEIGHTS 9
#define BLERR_CANNOTLOADITEMCONFIG 10
#define BLERR_CANNOTLOADWEAPONWEIGHTS 11
#define BLERR_CANNOTLOADWEAPONCONFIG 12

// ---------------------------------------------------------------- area-awareness values

#define PRESENCE_NONE 1   // what the presence query gives for a point in solid
// The presence values are separate bits, so an area open to both standing and crouching carries 2
// + 4 = 6, and a test for one of them needs a bitwise and. Solid gives 1 rather than 0, so a plain
// truth test does not detect it.
#define PRESENCE_NORMAL 2
#define PRESENCE_CROUCH 4

// Travel types: the low 24 bits of a reachability's type; team bits above.
#define TRAVEL_INVALID 1
// Travel types are consecutive numbers, not bits. They belong in a switch or an equality test,
// while the TFL_ values further down are the bit masks a caller combines.
#define TRAVEL_WALK 2
#define TRAVEL_CROUCH 3
#define TRAVEL_BARRIERJUMP 4
#define TRAVEL_JUMP 5
#define TRAVEL_LADDER 6
#define TRAVEL_WALKOFFLEDGE 7
#define TRAVEL_SWIM 8
#define TRAVEL_WATERJUMP 9
#define TRAVEL_TELEPORT 10
#define TRAVEL_ELEVATOR 11
#define TRAVEL_ROCKETJUMP 12
#define TRAVEL_BFGJUMP 13
#define TRAVEL_GRAPPLEHOOK 14
#define TRAVEL_UNUSED15 15   // 15 to 17: no reachability of these types is made
#define TRAVEL_UNUSED16 16
#define TRAVEL_UNUSED17 17
#define TRAVEL_JUMPPAD 18
#define TRAVEL_FUNCBOB 19
// Strip the team bits with this mask before comparing a type. For example 0x1000005 and the mask
// gives 5, TRAVEL_JUMP, whereas the unmasked value equals none of the TRAVEL_ constants.
#define TRAVELTYPE_MASK 0xFFFFFF
// These bits live in a reachability's type and have other values than TFL_NOTTEAM1 and
// TFL_NOTTEAM2. As a travel flag 0x1000000 would mean TFL_FUNCBOB, so the two sets must be
// translated and not copied across.
#define TRAVELFLAG_NOTTEAM1 0x1000000
#define TRAVELFLAG_NOTTEAM2 0x2000000

// Travel flags: what routing callers allow.
#define TFL_INVALID 0x1
// No single shift turns a travel type into its flag. Types 1 to 6 give 1 << (type - 1), so
// TRAVEL_LADDER, 6, is 0x20; types 7 to 18 give 1 << type, so TRAVEL_SWIM, 8, is 0x100;
// TRAVEL_FUNCBOB, 19, is 0x1000000. Map them through a table or a switch.
#define TFL_WALK 0x2
#define TFL_CROUCH 0x4
#define TFL_BARRIERJUMP 0x8
#define TFL_JUMP 0x10
#define TFL_LADDER 0x20
#define TFL_WALKOFFLEDGE 0x80
#define TFL_SWIM 0x100
#define TFL_WATERJUMP 0x200
#define TFL_TELEPORT 0x400
#define TFL_ELEVATOR 0x800
#define TFL_ROCKETJUMP 0x1000
#define TFL_BFGJUMP 0x2000
#define TFL_GRAPPLEHOOK 0x4000
#define TFL_UNUSED15 0x8000
#define TFL_UNUSED16 0x10000
#define TFL_UNUSED17 0x20000
#define TFL_JUMPPAD 0x40000
// From here the bits mostly describe the place travelled through instead of the way of moving.
// This one holds the value 1 << 19, which is why TRAVEL_FUNCBOB, type 19, has its flag higher up.
#define TFL_AIR 0x80000
#define TFL_WATER 0x100000
#define TFL_SLIME 0x200000
#define TFL_LAVA 0x400000
#define TFL_DONOTENTER 0x800000
#define TFL_FUNCBOB 0x1000000
#define TFL_MARKEDAREA 0x4000000   // areas with AREA_MARKED
#define TFL_NOTTEAM1 0x8000000
#define TFL_NOTTEAM2 0x10000000
// The sum of walk, crouch, barrier jump, jump, ladder, walk off ledge, swim, water jump, teleport
// and elevator (0xFBE) with jump pad, air and water (0x1C0000) and func bob (0x1000000). Rocket
// jump, BFG jump, grapple, slime, lava, do-not-enter, marked and team areas are left out, so a
// caller that wants them must add the bits itself.
#define TFL_DEFAULT 0x11C0FBE

// Area contents as stored in the area settings.
#define AREACONTENTS_WATER 0x1
// These bits are the library's own numbering, apart from the engine contents that the trace and
// point services use. Translate between the two sets instead of testing one with the other's
// constants.
#define AREACONTENTS_LAVA 0x2
#define AREACONTENTS_SLIME 0x4
#define AREACONTENTS_CLUSTERPORTAL 0x8
#define AREACONTENTS_ROUTEPORTAL 0x20
#define AREACONTENTS_TELEPORTER 0x40
#define AREACONTENTS_JUMPPAD 0x80
#define AREACONTENTS_DONOTENTER 0x100
#define AREACONTENTS_WASPORTAL 0x200   // a cluster portal when clustering ran
// The team bits differ again from those of the travel types and travel flags: team 1 is 0x800
// here, 0x1000000 in a reachability type and 0x8000000 in a travel flag.
#define AREACONTENTS_NOTTEAM1 0x800
#define AREACONTENTS_NOTTEAM2 0x1000

// Area flags.
#define AREA_GROUNDED 0x1
// Flags of an area combine, so an area with both ground and a ladder has 0x3. They sit in
// areaflags of aas_area_data_t, next to but separate from the contents.
#define AREA_LADDER 0x2
#define AREA_LIQUID 0x4
#define AREA_DISABLED 0x8
#define AREA_MARKED 0x10
#define AREA_WEAPONJUMP 0x2000

// Face flags.
#define FACE_SOLID 0x1
// Bits again: a solid face that is also ground has 0x1 + 0x4 = 0x5.
#define FACE_LADDER 0x2
#define FACE_GROUND 0x4

// Stop events of the movement prediction.
#define SE_HITGROUND 0x1
// The caller of AAS_PredictEntityMovement joins the events it wants to stop at, for example
// SE_HITGROUND and SE_ENTERWATER as 0x5. The prediction reports what ended it in stopevent, where
// 0 is kept for running out of frames; no event may therefore be given the value 0.
#define SE_LEAVEGROUND 0x2
#define SE_ENTERWATER 0x4
#define SE_ENTERSLIME 0x8
#define SE_ENTERLAVA 0x10
#define SE_HITGROUNDDAMAGE 0x20
#define SE_GAP 0x40
#define SE_TOUCHJUMPPAD 0x80
#define SE_TOUCHTELEPORTER 0x100
// This event and SE_HITGROUNDAREA concern a particular area, which is what the stopareanum
// argument of AAS_PredictEntityMovement is for.
#define SE_ENTERAREA 0x200
#define SE_HITGROUNDAREA 0x400
#define SE_HITBOUNDINGBOX 0x800
#define SE_TOUCHCLUSTERPORTAL 0x1000

// Stop events of the route prediction.
#define RSE_NOROUTE 1
// A separate set of bits from the SE_ values, used with AAS_RoutePrediction. The numbers overlap,
// 4 being RSE_ENTERCONTENTS here and SE_ENTERWATER there, so a stopevent has meaning only together
// with the record it came from.
#define RSE_USETRAVELTYPE 2
#define RSE_ENTERCONTENTS 4
#define RSE_ENTERAREA 8

// Selection types of the alternative route goals.
#define ALTROUTEGOAL_ALL 1
// ALTROUTEGOAL_ALL is a bit of its own and not the union of the other two: 1 and 2 gives 0. Code
// that tests for one selection must therefore test for ALTROUTEGOAL_ALL as well.
#define ALTROUTEGOAL_CLUSTERPORTALS 2
#define ALTROUTEGOAL_WASPORTALS 4

// ---------------------------------------------------------------- bot input

#define ACTION_ATTACK 0x1
// The action bits are gathered in actionflags of bot_input_record_t. Names with a number repeat
// the bit's value, and the values 0x4 and 0x40 are not defined.
#define ACTION_FLAG0002 0x2
#define ACTION_FLAG0008 0x8
#define ACTION_JUMP 0x10
#define ACTION_FLAG0020 0x20
// Because the bit has a second use, a set bit read back from stored flags does not by itself prove
// that the bot asked to crouch.
#define ACTION_CROUCH 0x80   // also marks a jump in the previous frame
#define ACTION_FLAG0100 0x100
#define ACTION_FLAG0200 0x200
#define ACTION_FLAG0800 0x800
#define ACTION_FLAG1000 0x1000
#define ACTION_FLAG2000 0x2000
#define ACTION_TOGGLE8000 0x8000
#define ACTION_FLAG10000 0x10000
#define ACTION_FLAG20000 0x20000
#define ACTION_WALK 0x80000

// ---------------------------------------------------------------- movement AI values

#define MFL_BARRIERJUMP 0x1
// Movement flags combine. The ones that bot_move_setup_t names as input are 0x2, 0x10, 0x20, 0x40
// and 0x200, together 0x272.
#define MFL_ONGROUND 0x2
#define MFL_SWIMMING 0x4
#define MFL_AGAINSTLADDER 0x8
#define MFL_WATERJUMP 0x10
#define MFL_TELEPORTED 0x20
#define MFL_GRAPPLEPULL 0x40
#define MFL_ACTIVEGRAPPLE 0x80
#define MFL_GRAPPLERESET 0x100
#define MFL_WALK 0x200

// Bits of the flags field in bot_move_outcome_t. Several can be set in one result, so test them
// one at a time with a bitwise and instead of comparing the whole field.
#define MOVERESULT_MOVEMENTVIEW 0x1
#define MOVERESULT_SWIMVIEW 0x2
#define MOVERESULT_WAITING 0x4
#define MOVERESULT_MOVEMENTVIEWSET 0x8
#define MOVERESULT_MOVEMENTWEAPON 0x10
#define MOVERESULT_ONTOPOFOBSTACLE 0x20
#define MOVERESULT_ONTOPOF_FUNCBOB 0x40
#define MOVERESULT_ONTOPOF_ELEVATOR 0x80
#define MOVERESULT_BLOCKEDBYAVOIDSPOT 0x100

// Values for the type field of bot_move_outcome_t, which is a different field from flags: 2 means
// waiting for a bobbing platform in type, but MOVERESULT_SWIMVIEW in flags.
#define RESULTTYPE_ELEVATORUP 1
#define RESULTTYPE_WAITFORFUNCBOBBING 2
#define RESULTTYPE_INSOLIDAREA 8

// Crouch and jump are separate bits, so 6 asks for both. They match neither the ACTION_ bits nor
// the travel types and are meant only for the type argument of BotMove_InDirection.
#define MOVE_CROUCH 2   // BotMove_InDirection type bits
#define MOVE_JUMP 4

#define AVOID_CLEAR 0   // BotMove_AddAvoidSpot types
#define AVOID_ALWAYS 1

// The goal flags are bits; a dropped item's goal can carry GFL_ITEM and GFL_DROPPED together as 5.
#define GFL_ITEM 1   // goal flags
#define GFL_ROAM 2
#define GFL_DROPPED 4

// The send modes are plain values and not bits, with 0 a valid choice, so a zeroed argument means
// a message to everyone.
#define CHAT_ALL 0   // BotChat_Enter send modes
#define CHAT_TEAM 1
#define CHAT_TELL 2

// Sizes the variables array in bot_chat_match_t. Changing it moves the 328-byte size of that
// record, 264 + 8 * 8, and so breaks the layout both sides share.
#define MAX_MATCHVARIABLES 8

// ---------------------------------------------------------------- records

// Written by the engine's trace services (import slots 1 and 2).
struct bot_trace_result_t {
    // When this or startsolid is set, the move began inside something, so check both before
    // relying on the fraction or the plane.
    int allsolid;   // the whole move lies in solid
    int startsolid;
    // The share of the move completed before the hit, with 1 for an unobstructed move. At 0.25 of
    // a move 200 units long, endpos lies 50 units from the start.
    float fraction;   // 0 to 1
    vec3_t endpos;
    clip_plane_t plane;   // plane hit: normal, distance, type and sign bits
    float unusedFloat;    // always written 0
    int unusedInt;        // always written 0
    // Keeps surfaceFlags at offset 72: 52 + 20. The bytes hold whatever the caller's memory held
    // before, so do not compare or hash whole records.
    byte unwritten[20];   // not written by the engine
    int surfaceFlags;     // of the surface hit
    int contents;         // always written 0
    int entityNum;        // entity hit; the engine's world and none numbers pass unchanged
};
// A compile error here or in the asserts below means a member was resized, moved or padded
// differently. Restore the member instead of editing the number, because the code on the far side
// of the interface reads fixed offsets.
static_assert(sizeof(bot_trace_result_t) == 84, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, fraction) == 8, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, endpos) == 12, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, plane) == 24, "bot_trace_result_t layout");
// The plane's inner members are checked too, since clip_plane_t comes from a shared header and a
// change made there would shift this record: 24 for the plane plus 12 for its normal gives 36.
static_assert(offsetof(bot_trace_result_t, plane) + offsetof(clip_plane_t, dist) == 36, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, plane) + offsetof(clip_plane_t, type) == 40, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, plane) + offsetof(clip_plane_t, signbits) == 41,
              "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, unusedFloat) == 44, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, unusedInt) == 48, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, surfaceFlags) == 72, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, contents) == 76, "bot_trace_result_t layout");
static_assert(offsetof(bot_trace_result_t, entityNum) == 80, "bot_trace_result_t layout");

// The two solid kinds whose bounds mean something. The box itself comes from different places: a
// bounding-box entity hands in mins and maxs, while a BSP entity has an inline model number.
#define BOT_SOLID_BBOX 2   // bot_entity_update_t solid kinds that carry bounds
#define BOT_SOLID_BSP 3

// Handed in by the game module with BotUpdateEntity.
struct bot_entity_update_t {
    int type;
    int flags;
    vec3_t origin;
    vec3_t angles;
    vec3_t old_origin;
    vec3_t mins;
    vec3_t maxs;
    int groundent;
    int solid;        // BOT_SOLID_BBOX, BOT_SOLID_BSP, others carry no bounds
    // The inline model number is what BotImport_ModelBounds takes as its modelnum, so the meaning
    // of this field depends on solid.
    int modelindex;   // for BOT_SOLID_BSP the inline model number
    // Keep the count equal to extra in aas_entity_data_t, as the values pass from one array to the
    // other.
    int extra[8];     // copied through unchanged into the entity info
};
static_assert(sizeof(bot_entity_update_t) == 112, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, origin) == 8, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, angles) == 20, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, old_origin) == 32, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, mins) == 44, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, maxs) == 56, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, groundent) == 68, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, solid) == 72, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, modelindex) == 76, "bot_entity_update_t layout");
static_assert(offsetof(bot_entity_update_t, extra) == 80, "bot_entity_update_t layout");

// The library's copy of one entity, as AAS_EntityInfo hands it out.
struct aas_entity_data_t {
    // Check this before using the rest of the record: an entity the game module stopped reporting
    // can still have its old origin and bounds here.
    int valid;   // updated since the last start frame
    int type;    // the game module's numbering; 4 is a mover
    int flags;
    float lastupdate;       // library time of the last update
    // With origin and prevorigin this gives an average velocity: 32 units moved over 0.1 seconds
    // is 320 units per second. Guard the division, as a zero interval would make it meaningless.
    float updateinterval;   // time between the last two updates
    int number;
    vec3_t origin;
    vec3_t angles;
    vec3_t old_origin;   // as handed in
    // Not the same as old_origin above, which the game module supplies. This one is the library's
    // own record of the preceding update and is the one that belongs with updateinterval.
    vec3_t prevorigin;   // the origin before the last update
    vec3_t mins;
    vec3_t maxs;
    int groundent;
    int solid;
    int modelindex;
    int extra[8];
};
// The order differs from bot_entity_update_t, with valid placed ahead of type and three more
// fields after flags, so origin is at 24 here and at 8 there. Copy between the two member by
// member, not as a block.
static_assert(sizeof(aas_entity_data_t) == 140, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, lastupdate) == 12, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, number) == 20, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, origin) == 24, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, prevorigin) == 60, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, mins) == 72, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, groundent) == 96, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, modelindex) == 104, "aas_entity_data_t layout");
static_assert(offsetof(aas_entity_data_t, extra) == 108, "aas_entity_data_t layout");

// Result of an area-awareness box trace.
struct AASTrace {
    // This record is laid out differently from bot_trace_result_t: there is no allsolid, and the
    // plane is given by number instead of by value. A pointer to one must not be passed as the
    // other.
    int startsolid;
    float fraction;
    vec3_t endpos;
    int ent;        // entity hit, 0 when none
    int lastarea;   // last area the trace passed through
    int area;       // area whose presence types stopped the trace
    int planenum;   // plane hit, oriented against the move
};
static_assert(sizeof(AASTrace) == 36, "AASTrace layout");
static_assert(offsetof(AASTrace, endpos) == 8, "AASTrace layout");
static_assert(offsetof(AASTrace, ent) == 20, "AASTrace layout");
static_assert(offsetof(AASTrace, planenum) == 32, "AASTrace layout");

// Filled by AAS_AreaInfo for one area. The contents use the AREACONTENTS_ bits, areaflags the
// AREA_ bits and presencetype the PRESENCE_ bits, three sets whose values overlap.
struct aas_area_data_t {
    int contents;
    int areaflags;
    int presencetype;
    // The sign separates two kinds of number: 3 is cluster 3, while -3 is portal 3. Test the sign
    // before using the value as an index.
    int cluster;   // negative: minus the portal number
    vec3_t mins;
    vec3_t maxs;
    vec3_t center;
};
static_assert(sizeof(aas_area_data_t) == 52, "aas_area_data_t layout");
static_assert(offsetof(aas_area_data_t, mins) == 16, "aas_area_data_t layout");
static_assert(offsetof(aas_area_data_t, center) == 40, "aas_area_data_t layout");

// The result of AAS_PredictEntityMovement. Read stopevent first, since it says which of the other
// fields matter; endcontents, for instance, belongs to the liquid events.
struct aas_move_prediction_t {
    vec3_t endpos;
    int endarea;
    vec3_t velocity;   // units per second at the end
    // A whole AASTrace by value, which is why presencetype follows at 28 + 36 = 64. Any change to
    // AASTrace moves the rest of this record too.
    AASTrace trace;    // the last trace made
    int presencetype;
    int stopevent;     // 0 when the frames ran out
    int endcontents;   // engine contents at the feet for the liquid events
    float time;
    int frames;
};
static_assert(sizeof(aas_move_prediction_t) == 84, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, endarea) == 12, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, velocity) == 16, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, trace) == 28, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, presencetype) == 64, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, stopevent) == 68, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, time) == 76, "aas_move_prediction_t layout");
static_assert(offsetof(aas_move_prediction_t, frames) == 80, "aas_move_prediction_t layout");

// The result of AAS_RoutePrediction. Its first two members match aas_move_prediction_t, but
// stopevent holds RSE_ values here and SE_ values there.
struct aas_route_prediction_t {
    vec3_t endpos;
    int endarea;
    int stopevent;
    // In the AREACONTENTS_ numbering, unlike the field of the same name in aas_move_prediction_t,
    // which holds engine contents.
    int endcontents;   // the end area's contents
    int endtravelflags;
    // Set the record to zero before the call if it is going to be printed, compared or copied as a
    // whole. Removing the member would move time away from offset 32.
    int untouched;   // left as the caller had it
    int time;
};
static_assert(sizeof(aas_route_prediction_t) == 36, "aas_route_prediction_t layout");
static_assert(offsetof(aas_route_prediction_t, stopevent) == 16, "aas_route_prediction_t layout");
static_assert(offsetof(aas_route_prediction_t, time) == 32, "aas_route_prediction_t layout");

// One element of the array that AAS_AltRouteGoals fills, up to its maxgoals argument. The caller
// owns the array and must give it at least that many elements.
struct aas_detour_goal_t {
    vec3_t origin;   // the chosen area's centre
    int areanum;
    // The travel times are 16 bits wide, so 65535 is the largest value they hold and a greater one
    // would wrap: 65540 would be stored as 4.
    unsigned short starttraveltime;
    unsigned short goaltraveltime;
    unsigned short extratraveltime;
    // Spells out the two bytes that alignment would add anyway: 16 + 3 * 2 = 22, rounded up to 24
    // so that the next element's floats start on a multiple of four.
    unsigned short pad;   // not written
};
static_assert(sizeof(aas_detour_goal_t) == 24, "aas_detour_goal_t layout");
static_assert(offsetof(aas_detour_goal_t, starttraveltime) == 16, "aas_detour_goal_t layout");
static_assert(offsetof(aas_detour_goal_t, extratraveltime) == 20, "aas_detour_goal_t layout");

// One client's input for a frame.
struct bot_input_record_t {
    float thinktime;
    // Direction and speed are kept apart, so the wanted velocity is dir times speed. A negative
    // speed reverses the direction.
    vec3_t dir;
    float speed;   // within [-400, 400]
    vec3_t viewangles;
    int actionflags;
    int weapon;
};
static_assert(sizeof(bot_input_record_t) == 40, "bot_input_record_t layout");
static_assert(offsetof(bot_input_record_t, speed) == 16, "bot_input_record_t layout");
static_assert(offsetof(bot_input_record_t, viewangles) == 20, "bot_input_record_t layout");
static_assert(offsetof(bot_input_record_t, actionflags) == 32, "bot_input_record_t layout");
static_assert(offsetof(bot_input_record_t, weapon) == 36, "bot_input_record_t layout");

// The bot's physical state for BotMove_InitState, handed over before the movement calls that work
// from it. The library sees the bot's position and velocity through this record, so stale values
// lead to moves computed for the wrong place.
struct bot_move_setup_t {
    vec3_t origin;
    vec3_t velocity;
    vec3_t viewoffset;
    int entitynum;
    int client;
    float thinktime;
    // Takes a PRESENCE_ value, which selects the box the bot is moved with: PRESENCE_NORMAL for
    // standing and PRESENCE_CROUCH for crouching.
    int presencetype;
    vec3_t viewangles;
    int moveflags;   // MFL_ONGROUND, MFL_WATERJUMP, MFL_TELEPORTED, MFL_GRAPPLEPULL, MFL_WALK
};
static_assert(sizeof(bot_move_setup_t) == 68, "bot_move_setup_t layout");
static_assert(offsetof(bot_move_setup_t, entitynum) == 36, "bot_move_setup_t layout");
static_assert(offsetof(bot_move_setup_t, thinktime) == 44, "bot_move_setup_t layout");
static_assert(offsetof(bot_move_setup_t, viewangles) == 52, "bot_move_setup_t layout");
static_assert(offsetof(bot_move_setup_t, moveflags) == 64, "bot_move_setup_t layout");

// Filled by BotMove_ToGoal through its first argument. Failure and blocked are separate answers,
// so a caller has to look at both.
struct bot_move_outcome_t {
    int failure;
    int type;   // RESULTTYPE_*
    int blocked;
    // Meaningful only when blocked is set, because 0 is also a possible entity number.
    int blockentity;
    int traveltype;
    int flags;   // MOVERESULT_*
    // Goes with MOVERESULT_MOVEMENTWEAPON in flags; look at that bit before switching weapon, as
    // the number alone does not tell whether the move needs one.
    int weapon;
    vec3_t movedir;
    // Goes with the view bits in flags, such as MOVERESULT_MOVEMENTVIEW and MOVERESULT_SWIMVIEW,
    // which tell the caller that the move depends on where the bot looks.
    vec3_t ideal_viewangles;
};
static_assert(sizeof(bot_move_outcome_t) == 52, "bot_move_outcome_t layout");
static_assert(offsetof(bot_move_outcome_t, weapon) == 24, "bot_move_outcome_t layout");
static_assert(offsetof(bot_move_outcome_t, movedir) == 28, "bot_move_outcome_t layout");
static_assert(offsetof(bot_move_outcome_t, ideal_viewangles) == 40, "bot_move_outcome_t layout");

// The record shared by the goal and movement functions: the goal calls fill it in, and
// BotMove_ToGoal, BotMove_ViewTarget and BotGoal_Touching read it. A module may also build one
// itself, and then areanum has to agree with the origin, since routing works by area.
struct bot_goal_record_t {
    vec3_t origin;
    int areanum;
    // Add the origin to get world coordinates: with an origin x of 100 and a mins x of -8, the box
    // starts at 92.
    vec3_t mins;   // goal box relative to the origin
    vec3_t maxs;
    int entitynum;
    int number;   // level item number
    int flags;    // GFL_*
    int iteminfo;
};
static_assert(sizeof(bot_goal_record_t) == 56, "bot_goal_record_t layout");
static_assert(offsetof(bot_goal_record_t, mins) == 16, "bot_goal_record_t layout");
static_assert(offsetof(bot_goal_record_t, entitynum) == 40, "bot_goal_record_t layout");
static_assert(offsetof(bot_goal_record_t, iteminfo) == 52, "bot_goal_record_t layout");

// The size includes the terminating zero, so a name has room for 79 characters. The constant
// enters the size of projectileinfo twice and of weaponinfo five times, three directly and two
// through proj.
#define MAX_BOTLIB_STRINGFIELD 80

// Two strings of 80 bytes and twelve four-byte numbers: 160 + 48 = 208. It is used on its own and
// also embedded as the tail of weaponinfo, so its size counts in both records.
struct projectileinfo {
    char name[MAX_BOTLIB_STRINGFIELD];
    char model[MAX_BOTLIB_STRINGFIELD];
    int flags;
    float gravity;
    int damage;
    float radius;
    int visdamage;
    int damagetype;
    int healthinc;
    float push;
    float detonation;
    float bounce;
    float bouncefric;
    float bouncestop;
};
static_assert(sizeof(projectileinfo) == 208, "projectileinfo layout");
static_assert(offsetof(projectileinfo, flags) == 160, "projectileinfo layout");
static_assert(offsetof(projectileinfo, push) == 188, "projectileinfo layout");
static_assert(offsetof(projectileinfo, bouncestop) == 204, "projectileinfo layout");

struct weaponinfo {
    // Test this before using the record, as a weapon number without a definition leaves nothing
    // useful in the other fields.
    int valid;
    int number;
    char name[MAX_BOTLIB_STRINGFIELD];
    char model[MAX_BOTLIB_STRINGFIELD];
    int level;
    int weaponindex;
    int flags;
    // The projectile is referred to by name here, while the full projectile data is in proj at the
    // end of the record.
    char projectile[MAX_BOTLIB_STRINGFIELD];
    int numprojectiles;
    float hspread;
    float vspread;
    float speed;
    float acceleration;
    vec3_t recoil;
    vec3_t offset;
    vec3_t angleoffset;
    float extrazvelocity;
    int ammoamount;
    int ammoindex;
    float activate;
    float reload;
    float spinup;
    float spindown;
    // Held by value, so a module that receives the record has the complete data and needs no
    // pointer into the library's memory. The size follows as 344 + 208 = 552.
    projectileinfo proj;
};
static_assert(sizeof(weaponinfo) == 552, "weaponinfo layout");
static_assert(offsetof(weaponinfo, name) == 8, "weaponinfo layout");
static_assert(offsetof(weaponinfo, level) == 168, "weaponinfo layout");
static_assert(offsetof(weaponinfo, projectile) == 180, "weaponinfo layout");
static_assert(offsetof(weaponinfo, numprojectiles) == 260, "weaponinfo layout");
static_assert(offsetof(weaponinfo, recoil) == 280, "weaponinfo layout");
static_assert(offsetof(weaponinfo, extrazvelocity) == 316, "weaponinfo layout");
static_assert(offsetof(weaponinfo, spindown) == 340, "weaponinfo layout");
static_assert(offsetof(weaponinfo, proj) == 344, "weaponinfo layout");

// A queued console message; the two links are the library's and come out cleared.
struct bot_console_line_t {
    // Numbering starts at 1, which leaves 0 free to stand for no message.
    // BotChat_RemoveConsoleMessage takes this number to drop the message from the queue.
    int handle;   // 1 to 8192
    float time;   // library clock when queued
    int type;
    char message[256];
    // The two pointers count as four bytes apiece in the size, 12 + 256 + 8 = 276, so a 64-bit
    // build stops at the assert below. A module cannot walk the queue through them and has to ask
    // for the next message instead.
    bot_console_line_t *prev;
    bot_console_line_t *next;
};
static_assert(sizeof(bot_console_line_t) == 276, "bot_console_line_t layout");
static_assert(offsetof(bot_console_line_t, message) == 12, "bot_console_line_t layout");
static_assert(offsetof(bot_console_line_t, prev) == 268, "bot_console_line_t layout");

struct bot_match_variable_t {
    // An index into the string of the enclosing bot_chat_match_t. As an unsigned byte with 0xFF
    // reserved it reaches 0 to 254, so compare it with 0xFF before indexing. Through a signed char
    // that marker would read as -1 and the comparison would fail.
    unsigned char offset;   // 0xFF when not set
    byte unused[3];
    // The variable is a slice of the match string with no terminating zero of its own: offset 4
    // and length 3 cover characters 4, 5 and 6. BotMatchVariable copies such a slice into a
    // buffer.
    int length;
};

struct bot_chat_match_t {
    // The variables point into this copy by offset, so changing or shortening the string after a
    // match makes them refer to the wrong text.
    char string[256];
    int type;
    int subtype;
    bot_match_variable_t variables[MAX_MATCHVARIABLES];
};
static_assert(sizeof(bot_chat_match_t) == 328, "bot_chat_match_t layout");
static_assert(offsetof(bot_chat_match_t, type) == 256, "bot_chat_match_t layout");
static_assert(offsetof(bot_chat_match_t, variables) == 264, "bot_chat_match_t layout");

// Token handed to a module by Precomp_ReadTokenHandle.
struct precomp_token_t {
    // One of the TT_ types below. It decides how to read the rest: intvalue and floatvalue belong
    // to TT_NUMBER, where subtype holds the number bits.
    int type;
    int subtype;
    int intvalue;
    float floatvalue;
    char string[MAX_TOKEN_CHARS];   // strings without their double quotes
};
// Fixes MAX_TOKEN_CHARS from the shared header at 1040 - 16 = 1024. A different value there would
// make the library write past the buffer of a module built with the old one, and this assert stops
// that build.
static_assert(sizeof(precomp_token_t) == 1040, "precomp_token_t layout");
static_assert(offsetof(precomp_token_t, string) == 16, "precomp_token_t layout");

// Token types and the subtype bits of numbers, as precomp_token_t carries them.
#define TT_STRING 1
// The types are plain numbers to compare for equality. The subtype values below are bits, and a
// number can have several: a decimal integer has 0x1000 + 0x8 = 0x1008.
#define TT_LITERAL 2
#define TT_NUMBER 3
#define TT_NAME 4
#define TT_PUNCTUATION 5

#define TT_INTEGER 0x1000
#define TT_DECIMAL 0x8
#define TT_HEX 0x100
#define TT_OCTAL 0x200
#define TT_BINARY 0x400
#define TT_FLOAT 0x800
#define TT_LONG 0x2000
#define TT_UNSIGNED 0x4000

// Precomp_SourceFileAndLine writes at most this many characters and a terminating zero.
#define PRECOMP_SOURCE_NAME_CHARS 64

// ---------------------------------------------------------------- the engine's services

struct bot_import_table_t {
    // The attribute lets GCC and Clang check the arguments against the format, which is parameter
    // 2 with its values from parameter 3. Text from outside must go in through "%s", since a
    // percent sign in it would otherwise be taken as a conversion.
    void (*BotImport_Print)(int type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Parameters of type vec3_t are passed as pointers to three floats. In this table the const
    // ones are input, and those without const, as in BotImport_ModelBounds, receive results.
    void (*BotImport_Trace)(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                            const vec3_t end, int passent, int contentmask);
    // Same parameters as BotImport_Trace except for the sixth: there it is an entity to pass
    // through, here it is the entity to trace against. The two slots have the same type, so
    // swapping them compiles without complaint.
    void (*BotImport_EntityTrace)(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                  const vec3_t end, int entnum, int contentmask);
    int (*BotImport_PointContents)(const vec3_t point);
    int (*BotImport_InPVS)(const vec3_t p1, const vec3_t p2);
    const char *(*BotImport_EntityString)(void);
    void (*BotImport_ModelBounds)(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin);
    void (*BotImport_ClientCommand)(int client, const char *command);
    // Blocks from here are given back through BotImport_FreeMemory. BotImport_HunkAlloc below has
    // no matching release slot, so keep track of which of the two a block came from.
    void *(*BotImport_GetMemory)(int size);
    void (*BotImport_FreeMemory)(void *block);
    int (*BotImport_AvailableMemory)(void);
    void *(*BotImport_HunkAlloc)(int size);
    int (*BotImport_FileOpen)(const char *path, file_handle_t *handle, int mode);   // mode 0 read, 1 write
    int (*BotImport_FileRead)(void *buffer, int length, file_handle_t handle);
    int (*BotImport_FileWrite)(const void *buffer, int length, file_handle_t handle);
    void (*BotImport_FileClose)(file_handle_t handle);
    // The origin values are not those of the C library, where 2 is the end of the file and 0 the
    // start. Passing SEEK_SET here would ask for something else.
    int (*BotImport_FileSeek)(file_handle_t handle, int offset, int origin);   // origin 2: from the start
    // The returned number identifies the line in the show and delete calls, and its creator has to
    // delete it. Polygons work the same way, except that their points are given at creation.
    int (*BotImport_DebugLineCreate)(void);
    void (*BotImport_DebugLineDelete)(int line);
    void (*BotImport_DebugLineShow)(int line, const vec3_t start, const vec3_t end, int color);
    int (*BotImport_DebugPolygonCreate)(int color, int numPoints, const vec3_t *points);
    void (*BotImport_DebugPolygonDelete)(int id);
};
// 22 pointers of 4 bytes make 88. The total catches an added or removed slot and the offsets below
// catch a moved one, but exchanging two slots between those fixed points passes, so compare the
// order by hand when editing.
static_assert(sizeof(bot_import_table_t) == 88, "bot_import_table_t is 22 slots");
static_assert(offsetof(bot_import_table_t, BotImport_GetMemory) == 8 * 4, "bot_import_table_t slot order");
static_assert(offsetof(bot_import_table_t, BotImport_FileOpen) == 12 * 4, "bot_import_table_t slot order");
static_assert(offsetof(bot_import_table_t, BotImport_DebugPolygonDelete) == 21 * 4, "bot_import_table_t slot order");

// ---------------------------------------------------------------- the library's functions

struct bot_export_table_t {
    // Area awareness, slots 0 to 21.
    void (*AAS_EntityInfo)(int entnum, aas_entity_data_t *info);
    // Ask this before the other area functions, since they depend on area data that is loaded per
    // map.
    int (*AAS_IsInitialized)(void);
    void (*AAS_PresenceTypeBoundingBox)(int presencetype, vec3_t mins, vec3_t maxs);
    float (*AAS_CurrentTime)(void);
    int (*AAS_PointAreaNum)(const vec3_t point);
    int (*AAS_ReachabilityAreaIndex)(const vec3_t point);   // null: the count of reachability areas
    // Areas and points are parallel arrays owned by the caller, both needing room for maxareas
    // elements. The return value is the number of areas found, so only that many leading elements
    // are meaningful.
    int (*AAS_TraceAreas)(const vec3_t start, const vec3_t end, int *areas, vec3_t *points, int maxareas);
    int (*AAS_AreasInBox)(const vec3_t mins, const vec3_t maxs, int *areas, int maxareas);
    int (*AAS_AreaInfo)(int areanum, aas_area_data_t *info);
    int (*AAS_PointContentsAt)(const vec3_t point);
    // An iterator: pass 0 to get the first entity and then the last result to get the next, until
    // 0 comes back. The numbers are the ent argument of the four value calls below, and are not
    // the server's entity numbers.
    int (*AAS_NextMapEntity)(int ent);
    // Copies into the caller's buffer of the given size. The result tells whether the key was
    // found, so test it before using the value.
    int (*AAS_MapEntityValue)(int ent, const char *key, char *value, int size);
    int (*AAS_MapEntityVector)(int ent, const char *key, vec3_t v);
    int (*AAS_MapEntityFloat)(int ent, const char *key, float *value);
    int (*AAS_MapEntityInt)(int ent, const char *key, int *value);
    int (*AAS_AreaReachability)(int areanum);
    // The travelflags argument joins TFL_ bits. A result of 0 means no route, so it must not be
    // taken as the shortest time when comparing goals.
    int (*AAS_GoalAreaTravelTime)(int areanum, const vec3_t origin, int goalareanum, int travelflags);
    int (*AAS_EnableRoutingArea)(int areanum, int enable);
    int (*AAS_RoutePrediction)(aas_route_prediction_t *route, int areanum, const vec3_t origin, int goalareanum,
                               int travelflags, int maxareas, int maxtime, int stopevent, int stopcontents, int stoptfl,
                               int stopareanum);
    int (*AAS_AltRouteGoals)(const vec3_t start, int startareanum, const vec3_t goal, int goalareanum, int travelflags,
                             aas_detour_goal_t *goals, int maxgoals, int type);
    int (*AAS_IsSwimming)(const vec3_t origin);
    // The simulated span is at most maxframes times frametime, so 30 frames of 0.1 look 3 seconds
    // ahead. The command in cmdmove applies to the first cmdframes frames only, and the rest of
    // the path follows from the velocity.
    int (*AAS_PredictEntityMovement)(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype,
                                     int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes,
                                     int maxframes, float frametime, int stopevent, int stopareanum, int visualize);

    // Elementary actions, slots 22 to 45.
    void (*BotActionCommand)(int client, const char *command);
    void (*BotActionSay)(int client, const char *text);
    void (*BotActionSayTeam)(int client, const char *text);
    void (*BotActionAddFlags)(int client, int flags);
    void (*BotActionFlag20000)(int client);
    void (*BotActionFlag10000)(int client);
    void (*BotActionAttack)(int client);
    void (*BotActionFlag0002)(int client);
    void (*BotActionFlag0008)(int client);
    void (*BotActionFlag0020)(int client);
    void (*BotActionFlag0100)(int client);
    void (*BotActionFlag0200)(int client);
    void (*BotActionFlag0800)(int client);
    void (*BotActionFlag1000)(int client);
    void (*BotActionFlag2000)(int client);
    void (*BotActionCrouch)(int client);
    void (*BotActionSelectWeapon)(int client, int weapon);
    void (*BotActionJump)(int client);
    void (*BotActionToggle8000)(int client);
    // The speed is a plain float in this table, so calls through a differently declared pointer
    // would pass the wrong bits.
    void (*BotActionMove)(int client, const vec3_t dir, float speed);
    void (*BotActionView)(int client, const vec3_t viewangles);
    void (*BotActionEndInput)(int client, float thinktime);
    void (*BotActionGetInput)(int client, float thinktime, bot_input_record_t *input);
    // Separates one frame's input from the next; without it, actions collected earlier would still
    // be present in the record read afterwards.
    void (*BotActionResetInput)(int client);

    // AI, slots 46 to 120.
    int (*BotChar_Load)(const char *charfile, float skill);
    void (*BotChar_Free)(int character);
    float (*BotChar_Float)(int character, int index);
    // Takes limits for the result, unlike BotChar_Float above, so a caller that needs a range does
    // not depend on the contents of the character file. Pass min no greater than max.
    float (*BotChar_BoundedFloat)(int character, int index, float min, float max);
    int (*BotChar_Integer)(int character, int index);
    int (*BotChar_BoundedInteger)(int character, int index, int min, int max);
    void (*BotChar_String)(int character, int index, char *buf, int size);
    // The handle returned here is the chatstate of the calls below. Chat, goal, movement and
    // weapon states are separate sets of handles, all plain ints, so the compiler does not notice
    // when one is passed for another.
    int (*BotChat_AllocState)(void);
    void (*BotChat_FreeState)(int handle);
    void (*BotChat_QueueConsoleMessage)(int chatstate, int type, const char *message);
    void (*BotChat_RemoveConsoleMessage)(int chatstate, int handle);
    // Copies a message into the caller's record and leaves it queued; it stays first in line until
    // BotChat_RemoveConsoleMessage is called with its handle.
    int (*BotChat_NextConsoleMessage)(int chatstate, bot_console_line_t *cm);
    int (*BotChat_ConsoleMessageCount)(int chatstate);
    // Builds a message in the chat state without sending it. BotChat_Enter sends what is there,
    // and BotChat_GetMessage takes it out as text instead. The eight variables agree with
    // MAX_MATCHVARIABLES.
    void (*BotChat_Initial)(int chatstate, const char *type, int mcontext, const char *var0, const char *var1,
                            const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                            const char *var7);
    int (*BotChat_InitialChatCount)(int chatstate, const char *type);
    int (*BotChat_Reply)(int chatstate, const char *message, int mcontext, int vcontext, const char *var0,
                         const char *var1, const char *var2, const char *var3, const char *var4, const char *var5,
                         const char *var6, const char *var7);
    int (*BotChat_Length)(int chatstate);
    void (*BotChat_Enter)(int chatstate, int client, int sendto);
    void (*BotChat_GetMessage)(int chatstate, char *buf, int size);
    int (*BotChat_StringContains)(const char *str1, const char *str2, int casesensitive);
    // Fills the match record that BotMatchVariable reads from. Use the record only when the result
    // is nonzero.
    int (*BotChat_FindMatch)(const char *str, bot_chat_match_t *match, int context);
    void (*BotMatchVariable)(const bot_chat_match_t *match, int variable, char *buf, int size);
    // Works in the caller's own buffer, as does BotChat_ReplaceSynonyms below. A string literal or
    // shared text must be copied first.
    void (*BotChat_CollapseWhiteSpace)(char *string);
    void (*BotChat_ReplaceSynonyms)(char *string, int context);
    int (*BotChat_LoadFile)(int chatstate, const char *chatfile, const char *chatname);
    void (*BotChat_SetGender)(int chatstate, int gender);
    void (*BotChat_SetName)(int chatstate, const char *name, int client);
    void (*BotGoal_ResetState)(int goalstate);
    void (*BotGoal_ResetAvoidGoals)(int goalstate);
    void (*BotGoal_RemoveAvoidGoal)(int goalstate, int number);
    // Goals form a stack for each goal state: BotGoal_Top reads the newest and BotGoal_Second the
    // one under it, both without removing anything. Both return an int to be checked, because the
    // stack can be empty or hold just one goal.
    void (*BotGoal_Push)(int goalstate, const bot_goal_record_t *goal);
    void (*BotGoal_Pop)(int goalstate);
    void (*BotGoal_EmptyStack)(int goalstate);
    void (*BotGoal_DumpAvoidGoals)(int goalstate);
    void (*BotGoal_DumpStack)(int goalstate);
    void (*BotGoal_Name)(int number, char *name, int size);
    int (*BotGoal_Top)(int goalstate, bot_goal_record_t *goal);
    int (*BotGoal_Second)(int goalstate, bot_goal_record_t *goal);
    int (*BotGoal_ChooseLevelItem)(int goalstate, const vec3_t origin, const int *inventory, int travelflags);
    // Like BotGoal_ChooseLevelItem but with a long-term goal and a time limit, so that a detour to
    // an item does not take the bot too far from where it is heading.
    int (*BotGoal_ChooseNearbyItem)(int goalstate, const vec3_t origin, const int *inventory, int travelflags,
                                    const bot_goal_record_t *ltg, float maxtime);
    int (*BotGoal_Touching)(const vec3_t origin, const bot_goal_record_t *goal);
    int (*BotGoal_ItemInViewButAbsent)(int viewer, const vec3_t eye, const vec3_t viewangles,
                                       const bot_goal_record_t *goal);
    // An iterator over level items: the index returned by one call is passed to the next, and a
    // negative result ends the loop.
    int (*BotGoal_LevelItem)(int index, const char *classname, bot_goal_record_t *goal);
    int (*BotGoal_NextCampSpot)(int num, bot_goal_record_t *goal);
    int (*BotGoal_MapLocation)(const char *name, bot_goal_record_t *goal);
    float (*BotGoal_AvoidTime)(int goalstate, int number);
    void (*BotGoal_SetAvoidTime)(int goalstate, int number, float avoidtime);
    void (*BotGoal_InitLevelItems)(void);
    void (*BotGoal_UpdateEntityItems)(void);
    int (*BotGoal_LoadItemWeights)(int goalstate, const char *filename);
    void (*BotGoal_FreeItemWeights)(int goalstate);
    // The three arguments are goal state handles, with the child last. The child's weights are
    // replaced, so it must have weights loaded of the same form as its parents.
    void (*BotGoal_InterbreedWeights)(int parent1, int parent2, int child);
    void (*BotGoal_SaveWeights)(int goalstate, const char *filename);
    void (*BotGoal_MutateWeights)(int goalstate, float range);
    int (*BotGoal_AllocState)(int client);
    void (*BotGoal_FreeState)(int handle);
    void (*BotMove_ResetState)(int movestate);
    // The result comes back through the first parameter, which the caller must provide. Initialise
    // the move state with BotMove_InitState first, as the move starts from the position given
    // there.
    void (*BotMove_ToGoal)(bot_move_outcome_t *result, int movestate, const bot_goal_record_t *goal, int travelflags);
    int (*BotMove_InDirection)(int movestate, const vec3_t dir, float speed, int type);
    void (*BotMove_ResetAvoidReach)(int movestate);
    void (*BotMove_ResetLastAvoidReach)(int movestate);
    int (*BotMove_ReachabilityArea)(const vec3_t origin, int client);
    int (*BotMove_ViewTarget)(int movestate, const bot_goal_record_t *goal, int travelflags, float lookahead,
                              vec3_t target);
    int (*BotMove_PredictVisiblePosition)(const vec3_t origin, int areanum, const bot_goal_record_t *goal,
                                          int travelflags, vec3_t target);
    int (*BotMove_AllocState)(void);
    void (*BotMove_FreeState)(int handle);
    void (*BotMove_InitState)(int handle, const bot_move_setup_t *setup);
    // The type is one of the AVOID_ values, and AVOID_CLEAR removes the spots instead of adding
    // one.
    void (*BotMove_AddAvoidSpot)(int movestate, const vec3_t origin, float radius, int type);
    int (*BotWeapon_ChooseBest)(int weaponstate, const int *inventory);
    void (*BotWeapon_GetInfo)(int weaponstate, int weapon, weaponinfo *info);
    int (*BotWeapon_LoadWeights)(int weaponstate, const char *filename);
    int (*BotWeapon_AllocState)(void);
    void (*BotWeapon_FreeState)(int weaponstate);
    void (*BotWeapon_ResetState)(int weaponstate);
    // Ranks has numranks elements. The three choices come back through the pointers as indexes
    // into it, valid only if the result is nonzero, and can then serve to pick the states for
    // BotGoal_InterbreedWeights.
    int (*GeneticParentsAndChildSelection)(int numranks, const float *ranks, int *parent1, int *parent2, int *child);

    // Top level, slots 121 to 133.
    int (*BotLib_Setup)(void);
    int (*BotLibShutdown)(void);
    int (*BotLib_SetVariable)(const char *name, const char *value);
    int (*BotLib_GetVariable)(const char *name, char *value, int size);
    int (*Precomp_AddGlobalDefine)(const char *string);
    // Returns a source handle for the token calls below. Read until BotLib's token call gives 0,
    // then release the handle with Precomp_FreeSourceHandle.
    int (*Precomp_LoadSourceHandle)(const char *filename);
    int (*Precomp_FreeSourceHandle)(int handle);
    int (*Precomp_ReadTokenHandle)(int handle, precomp_token_t *token);
    // The buffer size is not passed, so the caller has to provide PRECOMP_SOURCE_NAME_CHARS + 1 =
    // 65 bytes. A 64-byte array is one short for a name of full length.
    int (*Precomp_SourceFileAndLine)(int handle, char *filename, int *line);   // filename: 65 bytes
    // Starts a library frame with the given time. Entity updates follow it, since the valid field
    // of aas_entity_data_t counts only updates made after the last start of a frame.
    int (*BotStartFrame)(float time);
    int (*BotLoadMap)(const char *mapname);
    int (*BotUpdateEntity)(int ent, const bot_entity_update_t *state);
    int (*BotLib_Test)(int parm0, char *parm1, vec3_t parm2, vec3_t parm3);
};
// Any new slot has to change this total and the offsets after it: one added among the chat
// functions would move BotGoal_ResetState from 73 to 74. The offsets pin the start of most groups,
// so a failing one shows in which group the table was changed.
static_assert(sizeof(bot_export_table_t) == 134 * 4, "bot_export_table_t is 134 slots");
static_assert(offsetof(bot_export_table_t, AAS_PredictEntityMovement) == 21 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotActionCommand) == 22 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotActionResetInput) == 45 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotChar_Load) == 46 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotGoal_ResetState) == 73 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotMove_ResetState) == 102 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, GeneticParentsAndChildSelection) == 120 * 4,
              "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotLib_Setup) == 121 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, Precomp_AddGlobalDefine) == 125 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotStartFrame) == 130 * 4, "bot_export_table_t slot order");
static_assert(offsetof(bot_export_table_t, BotLib_Test) == 133 * 4, "bot_export_table_t slot order");

// The library's one entry: copies the import table, fills the export table and returns it;
// null (after a printed message) for any version but BOTLIB_API_VERSION.
bot_export_table_t *BotLib_GetAPI(int apiVersion, const bot_import_table_t *import);
