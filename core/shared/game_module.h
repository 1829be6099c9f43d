// The server game module interface as the server, the module host and the companion
// module number it: the module commands the engine sends and the system calls a module
// makes back. Numbers are part of the interface with separately built modules.
#pragma once

// Module commands: the first word of every call into a server game module.
enum game_module_command {
    GM_INIT = 0,                      // level time, random seed, restart flag
    GM_SHUTDOWN = 1,                  // restart flag
    GM_CLIENT_CONNECT = 2,            // client, first time, is bot; non-zero refuses
    GM_CLIENT_BEGIN = 3,              // client
    GM_CLIENT_USERINFO_CHANGED = 4,   // client
    GM_CLIENT_DISCONNECT = 5,         // client
    GM_CLIENT_COMMAND = 6,            // client; the command is the tokenized line
    GM_CLIENT_THINK = 7,              // client
    GM_RUN_FRAME = 8,                 // level time
    GM_CONSOLE_COMMAND = 9,           // the command is the tokenized line; non-zero: handled
    GM_BOT_AI_FRAME = 10,             // time
};

// System-call ranges: numbers outside them (and above the last) are refused.
enum game_trap_range {
    GTRAP_ENGINE_FIRST = 0,   // engine services
    GTRAP_ENGINE_LAST = 45,
    GTRAP_MEMORY_MATH_FIRST = 100,   // memory, string and math services
    GTRAP_MEMORY_MATH_LAST = 111,
    GTRAP_BOTLIB_SERVICES_FIRST = 200,   // bot library set-up and bot services
    GTRAP_BOTLIB_SERVICES_LAST = 211,
    GTRAP_BOTLIB_FORWARDED_FIRST = 202,   // of those, forwarded to the library's top level
    GTRAP_BOTLIB_FORWARDED_LAST = 208,
    GTRAP_BOTLIB_AAS_FIRST = 300,   // forwarded: area awareness
    GTRAP_BOTLIB_AAS_LAST = 318,
    GTRAP_BOTLIB_ACTIONS_FIRST = 400,   // forwarded: elementary actions
    GTRAP_BOTLIB_ACTIONS_LAST = 423,
    GTRAP_BOTLIB_AI_FIRST = 500,   // forwarded: AI
    GTRAP_BOTLIB_AI_LAST = 581,
    GTRAP_LAST = 581,
};

// System calls that have a name of their own.
enum game_trap {
    GTRAP_PRINT = 0,
    GTRAP_ERROR = 1,
    GTRAP_MILLISECONDS = 2,
    GTRAP_CVAR_REGISTER = 3,
    GTRAP_CVAR_UPDATE = 4,
    GTRAP_CVAR_SET = 5,
    GTRAP_CVAR_INTEGER_VALUE = 6,
    GTRAP_CVAR_STRING_BUFFER = 7,
    GTRAP_ARGC = 8,
    GTRAP_ARGV = 9,
    GTRAP_FS_FOPEN_FILE = 10,
    GTRAP_FS_READ = 11,
    GTRAP_FS_WRITE = 12,
    GTRAP_FS_FCLOSE_FILE = 13,
    GTRAP_SEND_CONSOLE_COMMAND = 14,
    GTRAP_LOCATE_GAME_DATA = 15,
    GTRAP_DROP_CLIENT = 16,
    GTRAP_SEND_SERVER_COMMAND = 17,
    GTRAP_SET_CONFIGSTRING = 18,
    GTRAP_GET_CONFIGSTRING = 19,
    GTRAP_GET_USERINFO = 20,
    GTRAP_SET_USERINFO = 21,
    GTRAP_GET_SERVERINFO = 22,
    GTRAP_SET_BRUSH_MODEL = 23,
    GTRAP_TRACE = 24,
    GTRAP_POINT_CONTENTS = 25,
    GTRAP_IN_PVS = 26,
    GTRAP_IN_PVS_IGNORE_PORTALS = 27,
    GTRAP_ADJUST_AREA_PORTAL_STATE = 28,
    GTRAP_AREAS_CONNECTED = 29,
    GTRAP_LINK_ENTITY = 30,
    GTRAP_UNLINK_ENTITY = 31,
    GTRAP_ENTITIES_IN_BOX = 32,
    GTRAP_ENTITY_CONTACT = 33,
    GTRAP_BOT_ALLOCATE_CLIENT = 34,
    GTRAP_BOT_FREE_CLIENT = 35,
    GTRAP_GET_USERCMD = 36,
    GTRAP_GET_ENTITY_TOKEN = 37,
    GTRAP_FS_GETFILELIST = 38,
    GTRAP_DEBUG_POLYGON_CREATE = 39,
    GTRAP_DEBUG_POLYGON_DELETE = 40,
    GTRAP_REAL_TIME = 41,
    GTRAP_SNAPVECTOR = 42,
    GTRAP_TRACE_CAPSULE = 43,
    GTRAP_ENTITY_CONTACT_CAPSULE = 44,
    GTRAP_FS_SEEK = 45,

    GTRAP_MEMSET = 100,
    GTRAP_MEMCPY = 101,
    GTRAP_STRNCPY = 102,
    GTRAP_SIN = 103,
    GTRAP_COS = 104,
    GTRAP_ATAN2 = 105,
    GTRAP_SQRT = 106,
    GTRAP_MATRIX_MULTIPLY = 107,
    GTRAP_ANGLE_VECTORS = 108,
    GTRAP_PERPENDICULAR_VECTOR = 109,
    GTRAP_FLOOR = 110,
    GTRAP_CEIL = 111,

    GTRAP_BOTLIB_SETUP = 200,
    GTRAP_BOTLIB_SHUTDOWN = 201,
    GTRAP_BOTLIB_LIBVAR_SET = 202,
    GTRAP_BOTLIB_LIBVAR_GET = 203,
    GTRAP_BOTLIB_PC_ADD_GLOBAL_DEFINE = 204,
    GTRAP_BOTLIB_START_FRAME = 205,
    GTRAP_BOTLIB_LOAD_MAP = 206,
    GTRAP_BOTLIB_UPDATE_ENTITY = 207,
    GTRAP_BOTLIB_TEST = 208,
    GTRAP_BOTLIB_GET_SNAPSHOT_ENTITY = 209,
    GTRAP_BOTLIB_GET_CONSOLE_MESSAGE = 210,
    GTRAP_BOTLIB_USER_COMMAND = 211,

    GTRAP_AAS_ENTITY_INFO = 303,

    GTRAP_AAS_POINT_AREA_NUM = 307,
    GTRAP_AAS_TRACE_AREAS = 308,

    GTRAP_BOT_ACTION_ADD_FLAGS = 403,

    GTRAP_BOT_INITIAL_CHAT = 513,

    GTRAP_BOT_ENTER_CHAT = 516,

    GTRAP_BOT_SAVE_GOAL_FUZZY_LOGIC = 545,

    GTRAP_GENETIC_PARENTS_AND_CHILD_SELECTION = 564,
    GTRAP_BOT_INTERBREED_GOAL_FUZZY_LOGIC = 565,
    GTRAP_BOT_MUTATE_GOAL_FUZZY_LOGIC = 566,

    GTRAP_PRECOMP_LOAD_SOURCE_HANDLE = 578,
    GTRAP_PRECOMP_FREE_SOURCE_HANDLE = 579,
    GTRAP_PRECOMP_READ_TOKEN_HANDLE = 580,
    GTRAP_PRECOMP_SOURCE_FILE_AND_LINE = 581,
};
