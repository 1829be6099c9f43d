// Process entry, the main loop and the platform's start-up step.
#include "platform/win32/win_local.h"
#include "core/core.h"

#include <cpuid.h>

// Starts the process and then drives it frame by frame: WinMain brings up the console, the clock,
// the core and Winsock in that order, then loops over input and core frames. Sys_InitPlatform is a
// separate start-up step that checks the Windows version, publishes the system, CPU type and user
// name as console variables, and starts input. Sys_DetectCpu orders the CPUID queries so that none
// runs before Sys_HasCpuid has confirmed the instruction. sys_window carries the instance handle
// from WinMain to Sys_InitPlatform.
main_window_state_t sys_window;
char sys_commandLine[1024];

namespace {

struct cpu_type_t {
    int type;
    const char *text;
};

// Each code Sys_DetectCpu can return needs a row here, because Sys_InitPlatform raises a fatal
// error for a code without text.
const cpu_type_t cpuTypes[] = {
    {0, "generic"},
    {16, "Alpha AXP"},
    {32, "x86 (pre-Pentium)"},
    {33, "x86 (P5/PPro, non-MMX)"},
    {34, "x86 (P5/Pentium2, MMX)"},
    {35, "Intel Pentium III"},
    {48, "AMD w/ 3DNow!"},
};

// Keywords that force a type, tried in this order.
const cpu_type_t cpuKeywords[] = {
    {0, "generic"}, {33, "x87"}, {34, "mmx"}, {48, "3dnow"}, {35, "PentiumIII"}, {16, "axp"},
};

}   // namespace

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    if (previous) return 0;

    sys_window.instance = instance;
    K_strncpyz(sys_commandLine, commandLine ? commandLine : "", sizeof(sys_commandLine));

    Sys_OpenConsoleWindow();
    // Critical errors, such as a drive with no disk, are returned to the failing call instead of
    // raising a system dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    // The first call fixes the clock's origin: engine time starts near 0 here.
    Sys_ElapsedMsec();

    Com_Startup(sys_commandLine);
    // Reads its settings from console variables, so it follows Com_Startup.
    NET_StartWinsock();

    Com_ConsolePrint("Working directory: %s\n", Sys_CurrentDirectory());

    if (!Cvar_IntegerValue("dedicated") && !Cvar_IntegerValue("viewlog")) Sys_ShowConsole(0, 0);

    for (;;) {
        cvar_record_t *dedicated = Cvar_Find("dedicated");
        if (sys_window.minimized || (dedicated && dedicated->integer)) Sleep(5);
        Input_UpdateFrame();
        Com_RunFrame();
    }
}

void Sys_InitPlatform(void) {
    timeBeginPeriod(1);

    Cmd_AddCommand("in_restart", Input_RestartCommand);
    Cmd_AddCommand("net_restart", NET_RestartCommand);

    Com_FillBytes(&sys_window.osVersion, 0, sizeof(sys_window.osVersion));
    // GetVersionExA rejects a structure whose size field is not filled in first.
    sys_window.osVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&sys_window.osVersion)) Sys_FatalError("Couldn't get OS info");
    if (sys_window.osVersion.dwMajorVersion < 4) Sys_FatalError("Bromak requires Windows version 4 or greater");
    if (sys_window.osVersion.dwPlatformId == VER_PLATFORM_WIN32s) Sys_FatalError("Bromak doesn't run on Win32s");

    const char *arch;
    if (sys_window.osVersion.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        arch = "winnt";
    } else if (sys_window.osVersion.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        // On this platform the high word holds version numbers, so only the low word is compared:
        // 0x040A07CE gives 0x07CE, or 1998, hence win98.
        DWORD build = sys_window.osVersion.dwBuildNumber & 0xffff;
        if (build < 1111)
            arch = "win95";
        else if (build < 1998)
            arch = "win95 osr2.x";
        else
            arch = "win98";
    } else {
        arch = "unknown Windows variant";
    }
    Cvar_ForceSet("arch", arch);

    Cvar_Get("win_hinstance", Com_FormatTemp("%i", (int)(intptr_t)sys_window.instance), CVAR_ROM);
    Cvar_Get("win_wndproc", Com_FormatTemp("%i", (int)(intptr_t)&Sys_MainWindowProc), CVAR_ROM);

    cvar_record_t *cpuString = Cvar_Get("sys_cpustring", "detect", 0);
    int cpu;
    if (!K_stricmp(cpuString->string, "detect")) {
        Com_ConsolePrint("...detecting CPU, found ");
        cpu = Sys_DetectCpu();
        const char *text = nullptr;
        for (const cpu_type_t &t : cpuTypes)
            if (t.type == cpu) text = t.text;
        if (!text) Com_RaiseError(ERROR_FATAL, "Unknown cpu type %d\n", cpu);
        Cvar_ForceSet("sys_cpustring", text);
    } else {
        Com_ConsolePrint("...forcing CPU type to ");
        // Zero is a valid type (generic), so -1 marks a keyword that was not found.
        cpu = -1;
        for (const cpu_type_t &t : cpuKeywords) {
            if (!K_stricmp(cpuString->string, t.text)) {
                cpu = t.type;
                break;
            }
        }
        if (cpu < 0) {
            Com_ConsolePrint("WARNING: unknown sys_cpustring '%s'\n", cpuString->string);
            cpu = 0;
        }
    }
    Cvar_SetNumber("sys_cpuid", (float)cpu);
    Com_ConsolePrint("%s\n", Cvar_StringValue("sys_cpustring"));

    Cvar_ForceSet("username", Sys_GetUserName());

    Input_Startup();
}

// Results land in the order EAX, EBX, ECX, EDX, so the feature tests below read EDX from r[3].
void Sys_Cpuid(unsigned leaf, unsigned out[4]) { __cpuid(leaf, out[0], out[1], out[2], out[3]); }

// CPUID exists when bit 21 (ID) of the flags register can be flipped.
int Sys_HasCpuid(void) {
    unsigned before, after;
    // The first output keeps the untouched flags until the end, where they are restored; both
    // outputs are early-clobber so they get separate registers.
    __asm__ volatile("pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc");
    return ((before ^ after) & 0x200000) != 0;
}

int Sys_HasMmx(void) {
    unsigned r[4];
    Sys_Cpuid(1, r);
    return (r[3] >> 23) & 1;
}

int Sys_Has3DNow(void) {
    unsigned r[4];
    Sys_Cpuid(0x80000000u, r);
    if (r[0] < 0x80000000u) return 0;
    Sys_Cpuid(0x80000001u, r);
    return (r[3] >> 31) & 1;
}

int Sys_HasSse(void) {
    unsigned r[4];
    Sys_Cpuid(1, r);
    return (r[3] >> 25) & 1;
}

// The order decides the result: a processor with both 3DNow! and SSE is reported as 48, not 35.
int Sys_DetectCpu(void) {
    if (!Sys_HasCpuid()) return 32;
    if (!Sys_HasMmx()) return 33;
    if (Sys_Has3DNow()) return 48;
    if (Sys_HasSse()) return 35;
    return 34;
}

// Returns a static buffer that the next call overwrites; a failed or empty lookup yields "player".
const char *Sys_GetUserName(void) {
    static char name[1024];
    DWORD size = sizeof(name);
    if (!GetUserNameA(name, &size) || !name[0]) K_strncpyz(name, "player", sizeof(name));
    return name;
}
