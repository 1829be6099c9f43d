// The user-interface module interface as the client and the modules number it: the
// module commands the client sends and the system calls a module makes back. Numbers
// are part of the interface with separately built modules.
#pragma once

// Module commands: the first word of every call into the user-interface module.
enum ui_module_command {
    UIM_GET_API_VERSION = 0,   // -> 4 or 6
    UIM_INIT = 1,              // in-game load flag
    UIM_SHUTDOWN = 2,
    UIM_KEY_EVENT = 3,             // key (a typed character + 1024), down flag
    UIM_MOUSE_EVENT = 4,           // dx, dy
    UIM_REFRESH = 5,               // real time
    UIM_IS_FULLSCREEN = 6,         // -> non-zero when the menu covers the screen
    UIM_SET_ACTIVE_MENU = 7,       // ui_menu
    UIM_CONSOLE_COMMAND = 8,       // real time; the command is the tokenized line
    UIM_DRAW_CONNECT_SCREEN = 9,   // overlay flag
};

enum ui_menu {
    UIMENU_NONE = 0,
    UIMENU_MAIN = 1,
    UIMENU_INGAME = 2,
};

// System calls (p: a module pointer, f: a float's bit pattern).
enum ui_trap {
    UITRAP_ERROR = 0,   // text p
    UITRAP_PRINT = 1,   // text p
    UITRAP_MILLISECONDS = 2,
    UITRAP_CVAR_SET = 3,                  // name p, value p
    UITRAP_CVAR_VARIABLE_VALUE = 4,       // name p -> f
    UITRAP_CVAR_STRING_BUFFER = 5,        // name p, buffer p, size
    UITRAP_CVAR_SET_VALUE = 6,            // name p, value f
    UITRAP_CVAR_RESET = 7,                // name p
    UITRAP_CVAR_CREATE = 8,               // name p, value p, flags
    UITRAP_CVAR_INFO_STRING_BUFFER = 9,   // flag bit, buffer p, size
    UITRAP_ARGC = 10,
    UITRAP_ARGV = 11,                   // n, buffer p, size
    UITRAP_SEND_CONSOLE_COMMAND = 12,   // when, text p
    UITRAP_FS_FOPEN_FILE = 13,          // path p, handle out p, mode -> length
    UITRAP_FS_READ = 14,                // buffer p, length, handle
    UITRAP_FS_WRITE = 15,               // buffer p, length, handle
    UITRAP_FS_FCLOSE_FILE = 16,         // handle
    UITRAP_FS_GETFILELIST = 17,         // path p, extension p, buffer p, size -> count
    UITRAP_R_REGISTER_MODEL = 18,
    UITRAP_R_REGISTER_SKIN = 19,
    UITRAP_R_REGISTER_SHADER_NOMIP = 20,
    UITRAP_R_CLEAR_SCENE = 21,
    UITRAP_R_ADD_REF_ENTITY_TO_SCENE = 22,
    UITRAP_R_ADD_POLY_TO_SCENE = 23,    // shader, vertex count, vertices p
    UITRAP_R_ADD_LIGHT_TO_SCENE = 24,   // origin p, intensity f, r f, g f, b f
    UITRAP_R_RENDER_SCENE = 25,
    UITRAP_R_SET_COLOR = 26,          // rgba p
    UITRAP_R_DRAW_STRETCH_PIC = 27,   // x f, y f, w f, h f, s1 f, t1 f, s2 f, t2 f, shader
    UITRAP_UPDATE_SCREEN = 28,
    UITRAP_R_LERP_TAG = 29,
    UITRAP_S_REGISTER_SOUND = 31,      // name p, compressed flag
    UITRAP_S_START_LOCAL_SOUND = 32,   // sound, channel
    UITRAP_KEY_KEYNUM_TO_NAME = 33,    // key, buffer p, size
    UITRAP_KEY_GET_BINDING = 34,       // key, buffer p, size
    UITRAP_KEY_SET_BINDING = 35,       // key, command p
    UITRAP_KEY_IS_DOWN = 36,           // key
    UITRAP_KEY_GET_OVERSTRIKE = 37,
    UITRAP_KEY_SET_OVERSTRIKE = 38,   // flag
    UITRAP_KEY_CLEAR_STATES = 39,
    UITRAP_KEY_GET_CATCHER = 40,
    UITRAP_KEY_SET_CATCHER = 41,      // bits
    UITRAP_GET_CLIPBOARD_DATA = 42,   // buffer p, size
    UITRAP_GET_GLCONFIG = 43,         // gl_config_t out p
    UITRAP_GET_CLIENT_STATE = 44,     // ui_client_state_t out p
    UITRAP_GET_CONFIG_STRING = 45,    // index, buffer p, size
    UITRAP_LAN_GET_PING_QUEUE_COUNT = 46,
    UITRAP_LAN_CLEAR_PING = 47,      // n
    UITRAP_LAN_GET_PING = 48,        // n, buffer p, size, ping out p
    UITRAP_LAN_GET_PING_INFO = 49,   // n, buffer p, size
    UITRAP_CVAR_REGISTER = 50,       // module_cvar_t p, name p, default p, flags
    UITRAP_CVAR_UPDATE = 51,         // module_cvar_t p
    UITRAP_MEMORY_REMAINING = 52,
    UITRAP_R_REGISTER_FONT = 55,   // font name p, point size, font_info_t out p
    UITRAP_R_MODEL_BOUNDS = 56,    // model, mins out p, maxs out p
    UITRAP_PC_ADD_GLOBAL_DEFINE = 57,
    UITRAP_PC_LOAD_SOURCE = 58,
    UITRAP_PC_FREE_SOURCE = 59,
    UITRAP_PC_READ_TOKEN = 60,
    UITRAP_PC_SOURCE_FILE_AND_LINE = 61,
    UITRAP_S_STOP_BACKGROUND_TRACK = 62,
    UITRAP_S_START_BACKGROUND_TRACK = 63,        // intro p, loop p
    UITRAP_REAL_TIME = 64,                       // time record out p -> seconds
    UITRAP_LAN_GET_SERVER_COUNT = 65,            // source
    UITRAP_LAN_GET_SERVER_ADDRESS_STRING = 66,   // source, n, buffer p, size
    UITRAP_LAN_GET_SERVER_INFO = 67,             // source, n, buffer p, size
    UITRAP_LAN_MARK_SERVER_VISIBLE = 68,         // source, n or -1, flag
    UITRAP_LAN_UPDATE_VISIBLE_PINGS = 69,        // source
    UITRAP_LAN_RESET_PINGS = 70,                 // source
    UITRAP_LAN_LOAD_CACHED_SERVERS = 71,
    UITRAP_LAN_SAVE_CACHED_SERVERS = 72,
    UITRAP_LAN_ADD_SERVER = 73,          // source, name p, address p
    UITRAP_LAN_REMOVE_SERVER = 74,       // source, address p
    UITRAP_CIN_PLAY_CINEMATIC = 75,      // name p, x, y, w, h, flags
    UITRAP_CIN_STOP_CINEMATIC = 76,      // handle
    UITRAP_CIN_RUN_CINEMATIC = 77,       // handle
    UITRAP_CIN_DRAW_CINEMATIC = 78,      // handle
    UITRAP_CIN_SET_EXTENTS = 79,         // handle, x, y, w, h
    UITRAP_R_REMAP_SHADER = 80,          // old p, new p, time offset p
    UITRAP_LAN_SERVER_STATUS = 82,       // address p or null, buffer p, size
    UITRAP_LAN_GET_SERVER_PING = 83,     // source, n
    UITRAP_LAN_SERVER_IS_VISIBLE = 84,   // source, n
    UITRAP_LAN_COMPARE_SERVERS = 85,     // source, sort key, direction, first, second
    UITRAP_FS_SEEK = 86,                 // handle, offset, origin
    UITRAP_NOTHING = 87,                 // answered with 0
    UITRAP_MEMSET = 100,
    UITRAP_MEMCPY = 101,
    UITRAP_STRNCPY = 102,
    UITRAP_SIN = 103,
    UITRAP_COS = 104,
    UITRAP_ATAN2 = 105,
    UITRAP_SQRT = 106,
    UITRAP_FLOOR = 107,
    UITRAP_CEIL = 108,
};

// Browser list sources as the module numbers them, and the sort keys of
// UITRAP_LAN_COMPARE_SERVERS.
enum ui_server_source {
    UI_SOURCE_LOCAL = 0,
    UI_SOURCE_MPLAYER = 1,   // the second master list
    UI_SOURCE_GLOBAL = 2,
    UI_SOURCE_FAVORITES = 3,
};

enum ui_sort_key {
    UI_SORT_HOST = 0,
    UI_SORT_MAP = 1,
    UI_SORT_CLIENTS = 2,
    UI_SORT_GAME = 3,
    UI_SORT_PING = 4,
};
