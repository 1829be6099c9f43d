// The subset of the Win32 API that the platform layer calls, declared by us and implemented
// over POSIX (time, files, directories, libraries, threads) and SDL2 (game windows and their
// input, message boxes and the clipboard where a display exists). The system console window
// is the terminal: see windows.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Lets a program written against Windows calls build on a POSIX system, by giving it the types,
// numbers, records and functions it names. A window starts with RegisterClassA and
// CreateWindowExA; its messages then pass through one queue, from PostMessageA to GetMessageA or
// PeekMessageA, and DispatchMessageA hands them to the window's procedure, while SendMessageA
// calls that procedure directly. Sound and mouse devices are reached through abstract interfaces
// that are given back with Release, joysticks and MIDI input through plain functions. Integer
// widths are fixed where records or wrapping arithmetic depend on them.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Exactly 32 bits, where unsigned long has 64 on 64-bit Linux. The record sizes asserted below
// depend on it, and so does the timer arithmetic, which subtracts two clock values and reads the
// difference as signed so that a wrap of the clock does no harm.
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
// Wide enough for a pointer, since SetWindowLongA and GetWindowLongA pass window procedures
// through it; a 32-bit type would cut the address.
typedef intptr_t LONG_PTR;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef intptr_t LRESULT;
typedef uint32_t COLORREF;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HANDLE;
typedef HANDLE HGLOBAL;

// Each handle points to its own struct that is left undefined, so the compiler refuses an HDC
// where an HWND is due. windows.cpp casts an HWND to its window record, and looks it up among the
// live windows before using it.
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__ *HMENU;
typedef struct HFONT__ *HFONT;
typedef struct HBRUSH__ *HBRUSH;
typedef struct HDC__ *HDC;
typedef struct HICON__ *HICON;
typedef struct HCURSOR__ *HCURSOR;
typedef void *HGDIOBJ;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef intptr_t (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// The result is unsigned, so a signed coordinate has to be cast back to short: LOWORD of -5 is
// 0xFFFB, or 65531, and (short) makes it -5 again. HIWORD needs the same.
#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
// Puts a in the low half and b in the high half: MAKELONG(10, 20) is 0x0014000A. WM_MOVE carries a
// window's x and y this way. The inner WORD casts keep a negative a from spilling ones into b's
// half.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
// Red is the lowest byte, the reverse of the usual hex notation: RGB(1, 2, 3) is 0x030201. Each
// part is cut to a byte, so 256 becomes 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
// The pointer holds a 16-bit number, not an address; reading a string through it would crash.
#define MAKEINTRESOURCE(i) ((LPCSTR)(uintptr_t)(WORD)(i))

struct POINT {
    LONG x, y;
};
// Right and bottom lie one past the last pixel, so width is right - left: a window at x 100 that
// is 640 wide has right 740.
struct RECT {
    LONG left, top, right, bottom;
};

// windows.cpp clears the record and stamps time from timeGetTime() when the message is made, not
// when it is taken; pt stays 0, 0 there.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// RegisterClassA takes the procedure and the class name from this record, and returns 0 if either
// is null or the name is already registered. Names are compared without regard to case.
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
// Five DWORDs make 20 bytes and the text 128, so 148 in all; a DWORD of 64 bits would make it 168.
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");

// The amounts are 32-bit byte counts, so no field can express 4 GiB or more.
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORD dwTotalPhys;
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
};

struct CRITICAL_SECTION {
    // Owned by the implementation; a section has to go through InitializeCriticalSection before it
    // is first entered.
    void *impl;
};

// ---------------------------------------------------------------- messages and styles

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
// SetWindowPos calls the procedure with this directly, before it returns, and just for a window
// that is not a child and whose left or top really changed.
#define WM_MOVE 0x0003
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
// On a static control a non-empty text also goes to stderr. On an edit control it replaces the
// text and puts the caret at 0, but prints nothing; EM_REPLACESEL is the message that prints.
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
// A request, not an order: the window's procedure may keep the window open. Passing it on to
// DefWindowProcA destroys the window.
#define WM_CLOSE 0x0010
// Queued with a null window, so DispatchMessageA would drop it; the loop has to notice it by
// GetMessageA returning 0 or by the message number.
#define WM_QUIT 0x0012
#define WM_SETFONT 0x0030
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
// An edit control inserts codes from 32 up and tab, and 8 deletes the selection or the character
// before the caret. Its own procedure drops Enter (13), so a program that wants the finished line
// has to catch it first, in a procedure set with GWL_WNDPROC.
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
// Copies an edit control's selection to the clipboard; with nothing selected the clipboard keeps
// what it had.
#define WM_COPY 0x0301
#define WM_APP 0x8000

// wParam is the start and lParam the end. A start of -1 puts the caret at the end with nothing
// selected; an end that is negative or too large means the end of the text, so 2 and -1 on "hello"
// select "llo".
#define EM_SETSEL 0x00B1
#define EM_LINESCROLL 0x00B6
#define EM_SCROLLCARET 0x00B7
// Replaces the selection, or inserts at the caret, and leaves the caret after the new text.
// Appending therefore takes an EM_SETSEL to the end first. In a read-only multi-line edit control
// the new text is also written to stdout.
#define EM_REPLACESEL 0x00C2

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define SC_SCREENSAVE 0xF140

// wParam bits of mouse messages
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define MK_XBUTTON1 0x0020
#define MK_XBUTTON2 0x0040
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002
// One notch of the wheel. The amount travels signed in the high word of wParam: two notches back
// are -240, stored as 0xFF10, so HIWORD has to be cast to short.
#define WHEEL_DELTA 120

// lParam of key messages: repeat count in bits 0-15, scan code in 16-23, then these
#define KF_EXTENDED_BIT (1u << 24)
#define KF_ALTDOWN_BIT (1u << 29)
#define KF_REPEAT_BIT (1u << 30)
// The u suffix matters: 1u << 31 is a positive 0x80000000, while a negative int would fill the
// upper half of a 64-bit LPARAM with ones.
#define KF_UP_BIT (1u << 31)

// virtual-key codes (wParam of key messages); letters and digits are their upper-case characters
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
// The Alt key.
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
// Page Up; VK_NEXT is Page Down.
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
// The ten keypad digits follow one another, so digit 7 is VK_NUMPAD0 + 7, or 0x67.
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
// Function keys follow one another: F10 is 0x70 + 9 = 0x79.
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_102 0xE2

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
// CreateWindowExA acts on this after WM_CREATE has been handled, so the window is set up before it
// shows. ShowWindow keeps the bit in step with its command.
#define WS_VISIBLE 0x10000000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
// Both WS_BORDER and WS_DLGFRAME, so a test has to compare the whole mask. WS_POPUPWINDOW has
// WS_BORDER alone: masked with WS_CAPTION it is non-zero, yet there is no caption, and
// CreateSdlWindow makes such a window borderless.
#define WS_CAPTION 0x00C00000u
#define WS_VSCROLL 0x00200000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_TOPMOST 0x00000008u
// The smallest int, which no real position uses; as x or y it leaves the choice of place to SDL.
#define CW_USEDEFAULT ((int)0x80000000)

#define ES_MULTILINE 0x0004
#define ES_AUTOVSCROLL 0x0040
#define ES_AUTOHSCROLL 0x0080
#define ES_READONLY 0x0800
#define BS_DEFPUSHBUTTON 0x0001
#define SS_SUNKEN 0x1000

// ShowWindow tells apart hiding and minimizing; any other command shows the window and restores it
// if it was minimized.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The SWP_NO flags say what to leave alone, so flags of 0 both move and resize the window.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)
// Markers for the insertAfter argument of SetWindowPos, not windows: they must not be
// dereferenced, and IsWindow answers FALSE for them.
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)

#define GWL_WNDPROC (-4)
#define GWL_STYLE (-16)

#define PM_NOREMOVE 0x0000
// Without this bit PeekMessageA leaves the message at the front, and the next call returns the
// same one again.
#define PM_REMOVE 0x0001

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define LOGPIXELSY 90
#define COLOR_WINDOW 5
#define IDC_ARROW MAKEINTRESOURCE(32512)

#define FW_LIGHT 300
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define FIXED_PITCH 1
#define FF_MODERN 0x30

#define SEM_FAILCRITICALERRORS 0x0001

#define MB_OKCANCEL 0x00000001u
#define MB_DEFBUTTON2 0x00000100u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u
#define IDOK 1
#define IDCANCEL 2

#define CF_TEXT 1
#define GMEM_MOVEABLE 0x0002
#define GMEM_DDESHARE 0x2000

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// ---------------------------------------------------------------- process, time, threads

DWORD timeGetTime(void);
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);
void Sleep(DWORD msec);
UINT SetErrorMode(UINT mode);
BOOL GetVersionExA(OSVERSIONINFOA *info);
BOOL GetUserNameA(char *buffer, DWORD *size);
void GlobalMemoryStatus(MEMORYSTATUS *status);
// value null removes the variable; the getter answers the length, 0 when absent
BOOL SetEnvironmentVariableA(const char *name, const char *value);
DWORD GetEnvironmentVariableA(const char *name, char *buffer, DWORD size);
DWORD GetCurrentThreadId(void);
void InitializeCriticalSection(CRITICAL_SECTION *cs);
void EnterCriticalSection(CRITICAL_SECTION *cs);
void LeaveCriticalSection(CRITICAL_SECTION *cs);
// The compiler may drop code placed after a call, so an implementation must not return.
[[noreturn]] void ExitProcess(UINT code);
// The system's cryptographic random source (advapi32's SystemFunction036).
BOOL RtlGenRandom(void *buffer, DWORD length);

// ---------------------------------------------------------------- multimedia timers

typedef UINT MMRESULT;
typedef uintptr_t DWORD_PTR;
// Runs on a thread of the timer's own, never on the caller's.
typedef void (*LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);
// Zero, so it can't be tested with &: a timer is one-shot when TIME_PERIODIC is absent.
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIMERR_NOERROR 0u
#define MMSYSERR_INVALPARAM 11u

// A timer calling back every delay ms (periodic) or once; its id, or 0 on failure. Only
// function callbacks; the resolution is not used.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// Stops the timer; no callback of it runs after this returns.
MMRESULT timeKillEvent(UINT timerId);

// ---------------------------------------------------------------- virtual memory

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
// The protections are alternatives, not bits to combine: a page has one of these values.
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define MEM_FREE 0x00010000u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE_WRITECOPY 0x80u

// To walk through memory, go on at BaseAddress + RegionSize: a region at 0x10000 of size 0x3000
// leads to 0x13000.
struct MEMORY_BASIC_INFORMATION {
    void *BaseAddress;
    void *AllocationBase;
    DWORD AllocationProtect;
    size_t RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

// The region of pages with the same state and protection that holds the address
// (memory_query.cpp: nothing but system calls, so a module can compile it in).
size_t VirtualQuery(const void *address, MEMORY_BASIC_INFORMATION *info, size_t length);

// Only fresh regions (address null); a region is released whole (size 0, MEM_RELEASE).
void *VirtualAlloc(void *address, size_t size, DWORD allocationType, DWORD protect);
BOOL VirtualProtect(void *address, size_t size, DWORD newProtect, DWORD *oldProtect);
BOOL VirtualFree(void *address, size_t size, DWORD freeType);
HANDLE GetCurrentProcess(void);
BOOL FlushInstructionCache(HANDLE process, const void *address, size_t size);

// ---------------------------------------------------------------- windows and messages

unsigned short RegisterClassA(const WNDCLASSA *wc);
// Fails for a standard control, for an unknown name and while a window of the class still exists,
// so destroy the windows first.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// Returns null for an unknown class, for a child without a live parent, or when the procedure
// answers WM_CREATE with -1. For a child, menu carries the control's number. The procedure runs
// before this returns, so it can't rely on the caller having stored the handle yet.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
// Sends WM_DESTROY first, while the children still exist, then destroys them. The window's timers
// and queued messages go too, since a later window could get the same address and receive them.
BOOL DestroyWindow(HWND window);
// Answers whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
BOOL SetForegroundWindow(HWND window);
// Returns the window that had the focus, null if there was none or the new handle is dead. The
// focus changes before WM_KILLFOCUS is sent; if that handler moves it elsewhere, the WM_SETFOCUS
// that is now out of date is left out.
HWND SetFocus(HWND window);
HWND GetFocus(void);
BOOL IsWindow(HWND window);
BOOL IsIconic(HWND window);
BOOL IsWindowVisible(HWND window);
// Runs the procedure at once, ahead of anything queued, and returns its answer; 0 for a dead
// window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Joins the end of the queue, so messages posted earlier are still handled before the loop ends.
void PostQuitMessage(int code);
// Looks for new signals, timers, SDL events and input when the queue is empty, and does not wait.
// FALSE also marks the end of a pump and lets the next line of stdin be typed, so callers should
// loop until they get it.
BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove);
// Waits until there is a message and returns 0 for WM_QUIT. When nobody can answer, the first
// empty queue posts WM_CLOSE to the terminal window, and a later one posts a quit with code 1.
BOOL GetMessageA(MSG *msg, HWND window, UINT first, UINT last);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// For a replacement procedure to pass messages on to the one SetWindowLongA returned; a null
// procedure gives 0.
LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns the previous value, which a replacement procedure needs for CallWindowProcA. Setting
// GWL_STYLE stores the bits without showing or hiding the window; use ShowWindow for that.
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongA(HWND window, int index);
// Cuts the text to fit with its closing zero: "hello" into a buffer of 4 gives "hel" and returns
// 3.
int GetWindowTextA(HWND window, char *buffer, int size);
BOOL SetWindowTextA(HWND window, LPCSTR text);
// Setting the same id again restarts that timer, and a period of 0 counts as 1 ms. Missed periods
// merge into one message: a 100 ms timer first looked at after 350 ms posts one WM_TIMER and is
// next due 100 ms from then.
UINT SetTimer(HWND window, UINT id, UINT msec, void *callback);
BOOL KillTimer(HWND window, UINT id);
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
// The rectangle stays as it is, because here a window's client area has the same size as its outer
// rectangle.
BOOL AdjustWindowRect(RECT *rect, DWORD style, BOOL menu);
BOOL GetWindowRect(HWND window, RECT *rect);
BOOL GetClientRect(HWND window, RECT *rect);
// With an SDL window the position and size are read back after the change, so the stored rectangle
// holds what SDL reports rather than what was asked for.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Numbers are given out from 0xC000 up: the first name gets 0xC000, the second 0xC001, and a known
// name, in any case, gets its number again. A null or empty name gives 0.
UINT RegisterWindowMessageA(LPCSTR name);
// The sign bit says the key is down, so test for a value below 0; the lowest bit is the toggle
// state of keys such as Caps Lock.
short GetKeyState(int virtualKey);
// Without SDL video the screen counts as 1024 x 768; an index other than the two SM_ values gives
// 0.
int GetSystemMetrics(int index);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// ---------------------------------------------------------------- cursor, hot keys, system settings

BOOL GetCursorPos(POINT *point);
BOOL SetCursorPos(int x, int y);
// A counter, not a switch: the cursor shows while it is 0 or more, so two hiding calls need two
// showing calls.
int ShowCursor(BOOL show);
BOOL ClipCursor(const RECT *rect);
HWND SetCapture(HWND window);
BOOL ReleaseCapture(void);

#define MOD_ALT 0x0001
BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
BOOL UnregisterHotKey(HWND window, int id);

#define SPI_SETSCREENSAVERRUNNING 0x0061
BOOL SystemParametersInfoA(UINT action, UINT param, void *value, UINT winIni);

// ---------------------------------------------------------------- drawing objects

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face);
HBRUSH CreateSolidBrush(COLORREF colour);
// Fonts and brushes are shared marker addresses, so nothing is freed and a handle stays usable;
// the answer is FALSE for null.
BOOL DeleteObject(HGDIOBJ object);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);
HBRUSH GetSysColorBrush(int index);

// ---------------------------------------------------------------- dialogs and clipboard

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard(void);
BOOL EmptyClipboard(void);
HANDLE GetClipboardData(UINT format);
// Call it between OpenClipboard and CloseClipboard, after EmptyClipboard. On success the block
// belongs to the clipboard, and the caller must not free it.
HANDLE SetClipboardData(UINT format, HANDLE data);
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
HGLOBAL GlobalFree(HGLOBAL block);
void *GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);

// ---------------------------------------------------------------- files, directories, libraries

#define _A_SUBDIR 0x10

struct _finddata_t {
    unsigned attrib;
    long time_create;
    long time_access;
    long time_write;
    unsigned long size;
    char name[260];
};

// Returns -1 when nothing matches, so compare with -1 and not with 0; a handle that was returned
// has to go to _findclose.
intptr_t _findfirst(const char *pattern, _finddata_t *data);
int _findnext(intptr_t handle, _finddata_t *data);
int _findclose(intptr_t handle);
int _mkdir(const char *path);
char *_getcwd(char *buffer, int size);

// The file status of the C runtime, with the fields its callers read.
#define _S_IFMT 0xF000
// A kind, not a flag: mask st_mode with _S_IFMT and compare the result with this.
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000

struct _stat {
    unsigned short st_mode;
    long st_size;
};

int _fileno(FILE *stream);
int _fstat(int descriptor, struct _stat *status);

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u

HMODULE LoadLibraryA(LPCSTR name);
// With LOAD_LIBRARY_AS_DATAFILE the file is only opened: nothing of it runs, and
// GetProcAddress finds nothing in it.
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
// Cast the result to the function's real type before calling it; a call through FARPROC itself
// would pass no arguments.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// ---------------------------------------------------------------- COM and DirectInput
// Interfaces are classes of pure virtual methods, called as the system's are.

typedef LONG HRESULT;
typedef unsigned long ULONG;
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast to a signed 32-bit type makes the top bit a minus sign, which is what FAILED tests.
#define E_FAIL ((HRESULT)0x80004005)
#define E_NOINTERFACE ((HRESULT)0x80004002)
// S_FALSE passes as success, and so does DI_BUFFEROVERFLOW, which has the same value; compare with
// it directly to notice lost input.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
// Comparing bytes is valid because the record has no padding: 4 + 2 + 2 + 8 = 16.
inline bool operator==(const GUID &a, const GUID &b) { return __builtin_memcmp(&a, &b, sizeof(GUID)) == 0; }

HRESULT CoInitialize(void *reserved);
// Each successful CoInitialize needs one of these.
void CoUninitialize(void);
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_ALL 0x17
HRESULT CoCreateInstance(const CLSID &clsid, void *outer, DWORD context, const IID &iid, void **object);

#define DI_OK S_OK
#define DI_BUFFEROVERFLOW S_FALSE
#define DIERR_INPUTLOST ((HRESULT)0x8007001E)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000C)
#define DIERR_INVALIDPARAM ((HRESULT)0x80070057)
#define DIERR_OTHERAPPHASPRIO ((HRESULT)0x80070005)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154)

#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008

#define DIPH_DEVICE 0
// The number 1 in the guise of a pointer: SetProperty has to compare the address and must not read
// a GUID through it.
#define DIPROP_BUFFERSIZE ((const GUID *)(uintptr_t)1)

// The DIMOFS values are byte offsets into DIMOUSESTATE: three LONGs at 0, 4 and 8, then one byte
// per button from 12. An event's dwOfs holds one of them to say what changed, so the two must stay
// in step.
#define DIMOFS_X 0
#define DIMOFS_Y 4
#define DIMOFS_Z 8
#define DIMOFS_BUTTON0 12
#define DIMOFS_BUTTON1 13
#define DIMOFS_BUTTON2 14
#define DIMOFS_BUTTON3 15

struct DIMOUSESTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16, "DIMOUSESTATE is 16 bytes");

struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    // For an axis this is a signed movement held in an unsigned field: 0xFFFFFFFD means -3 once
    // cast to LONG. For a button the 0x80 bit means pressed.
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
};
static_assert(sizeof(DIDEVICEOBJECTDATA) == 16, "DIDEVICEOBJECTDATA is 16 bytes");

struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};

struct DIPROPDWORD {
    // Must stay first: SetProperty receives a pointer to this header, and the value is found right
    // behind it. For this record dwHeaderSize is 16 and dwSize 20.
    DIPROPHEADER diph;
    DWORD dwData;
};

struct DIOBJECTDATAFORMAT {
    const GUID *pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};

struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const DIOBJECTDATAFORMAT *rgodf;
};

extern const GUID GUID_SysMouse;
extern const DIDATAFORMAT c_dfDIMouse;   // the standard mouse format: a DIMOUSESTATE

struct IDirectInputDeviceA {
    virtual ULONG Release(void) = 0;
    virtual HRESULT SetDataFormat(const DIDATAFORMAT *format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT SetProperty(const GUID *property, const DIPROPHEADER *header) = 0;
    virtual HRESULT Acquire(void) = 0;
    virtual HRESULT Unacquire(void) = 0;
    virtual HRESULT GetDeviceState(DWORD size, void *data) = 0;
    // On entry count holds the room in data, on return the number of events delivered.
    virtual HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA *data, DWORD *count, DWORD flags) = 0;

protected:
    // Protected, so that delete on an interface pointer does not compile; Release is the way to
    // give the object back.
    ~IDirectInputDeviceA() = default;
};

struct IDirectInputA {
    virtual ULONG Release(void) = 0;
    virtual HRESULT CreateDevice(const GUID &device, IDirectInputDeviceA **out, void *outer) = 0;

protected:
    ~IDirectInputA() = default;
};

// The export "DirectInputCreateA" of "dinput.dll".
typedef HRESULT (*DIRECTINPUTCREATEA)(HINSTANCE instance, DWORD version, IDirectInputA **out, void *outer);

// ---------------------------------------------------------------- DirectSound

#define WAVE_FORMAT_PCM 1

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes of one sample over all channels: 16-bit stereo gives 2 * 16 / 8 = 4, and at 22050 Hz
    // nAvgBytesPerSec is then 88200.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX *lpwfxFormat;
    GUID guid3DAlgorithm;
};

struct DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
};

#define DSSCL_NORMAL 1
#define DSSCL_PRIORITY 2
#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004

#define DS_OK S_OK
#define DSERR_ALLOCATED ((HRESULT)0x8878000A)
#define DSERR_INVALIDCALL ((HRESULT)0x88780032)
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046)
#define DSERR_NODRIVER ((HRESULT)0x88780078)
#define DSERR_BUFFERLOST ((HRESULT)0x88780096)
#define DSERR_UNINITIALIZED ((HRESULT)0x887800AA)
#define DSERR_INVALIDPARAM ((HRESULT)0x80070057)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)

extern const CLSID CLSID_DirectSound;
extern const CLSID CLSID_DirectSound8;
extern const IID IID_IDirectSound;
extern const IID IID_IDirectSound8;

struct IDirectSoundBuffer {
    virtual ULONG Release(void) = 0;
    virtual HRESULT GetCaps(DSBCAPS *caps) = 0;
    virtual HRESULT GetCurrentPosition(DWORD *playCursor, DWORD *writeCursor) = 0;
    virtual HRESULT GetStatus(DWORD *status) = 0;
    // The buffer is a ring, so a range that runs past its end comes in two parts: 300 bytes from
    // offset 900 of a 1000-byte buffer give 100 at the end and 200 at the start. Otherwise part2
    // is null.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2,
                         DWORD flags) = 0;
    virtual HRESULT Unlock(void *part1, DWORD bytes1, void *part2, DWORD bytes2) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT Stop(void) = 0;
    // Brings back the memory of a lost buffer but not its sound, which has to be written again.
    virtual HRESULT Restore(void) = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

struct IDirectSound {
    virtual ULONG Release(void) = 0;
    virtual HRESULT Initialize(const GUID *device) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC *description, IDirectSoundBuffer **out, void *outer) = 0;

protected:
    ~IDirectSound() = default;
};
// The same type under a second name, so code for either version calls the same methods.
typedef IDirectSound IDirectSound8;

// ---------------------------------------------------------------- multimedia joystick and MIDI input

typedef UINT MMRESULT;
// Declared a second time, which C++ allows as long as both declarations name the same type; change
// them together.
typedef uintptr_t DWORD_PTR;
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define JOYERR_NOERROR 0
#define JOYERR_PARMS 165
#define JOYERR_UNPLUGGED 167

#define JOY_RETURNX 0x00000001
#define JOY_RETURNY 0x00000002
#define JOY_RETURNZ 0x00000004
#define JOY_RETURNR 0x00000008
#define JOY_RETURNU 0x00000010
#define JOY_RETURNV 0x00000020
#define JOY_RETURNPOV 0x00000040
#define JOY_RETURNBUTTONS 0x00000080
#define JOY_RETURNALL 0x000000FF
#define JOY_RETURNCENTERED 0x00000400
// Not an angle, so test for it first. The other values are hundredths of a degree clockwise from
// forward: 9000 is 90 degrees, and forward-right would be 4500.
#define JOY_POVCENTERED 0xFFFF
#define JOY_POVFORWARD 0
#define JOY_POVRIGHT 9000
#define JOY_POVBACKWARD 18000
#define JOY_POVLEFT 27000

#define JOYCAPS_HASZ 0x0001
#define JOYCAPS_HASR 0x0002
#define JOYCAPS_HASU 0x0004
#define JOYCAPS_HASV 0x0008
#define JOYCAPS_HASPOV 0x0010
#define JOYCAPS_POV4DIR 0x0020

struct JOYINFOEX {
    // The caller fills in dwSize and dwFlags before joyGetPosEx; the JOY_RETURN bits in dwFlags
    // choose the fields it wants.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos;
    DWORD dwYpos;
    DWORD dwZpos;
    DWORD dwRpos;
    DWORD dwUpos;
    DWORD dwVpos;
    DWORD dwButtons;
    DWORD dwButtonNumber;
    DWORD dwPOV;
    DWORD dwReserved1;
    DWORD dwReserved2;
};
static_assert(sizeof(JOYINFOEX) == 52, "JOYINFOEX is 13 words");

struct JOYCAPSA {
    WORD wMid;
    WORD wPid;
    char szPname[32];
    UINT wXmin, wXmax, wYmin, wYmax, wZmin, wZmax;
    UINT wNumButtons;
    UINT wPeriodMin, wPeriodMax;
    UINT wRmin, wRmax, wUmin, wUmax, wVmin, wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    char szRegKey[32];
    char szOEMVxD[260];
};

UINT joyGetNumDevs(void);
MMRESULT joyGetPosEx(UINT id, JOYINFOEX *info);
MMRESULT joyGetDevCapsA(UINT id, JOYCAPSA *caps, UINT size);

typedef struct HMIDIIN__ *HMIDIIN;
#define MIM_OPEN 0x3C1
#define MIM_CLOSE 0x3C2
#define MIM_DATA 0x3C3
#define CALLBACK_FUNCTION 0x00030000
// For MIM_DATA, param1 packs the message with the status in the lowest byte: 0x403C90 is status
// 0x90, note 0x3C (60) and velocity 0x40 (64).
typedef void (*MIDIINPROC)(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[32];
    DWORD dwSupport;
};

UINT midiInGetNumDevs(void);
MMRESULT midiInGetDevCapsA(UINT device, MIDIINCAPSA *caps, UINT size);
// The callback is a MIDIINPROC cast to an integer, and CALLBACK_FUNCTION in flags says so;
// instance comes back in each call. Input begins with midiInStart, and midiInStop comes before
// midiInClose.
MMRESULT midiInOpen(HMIDIIN *handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiInStart(HMIDIIN handle);
MMRESULT midiInStop(HMIDIIN handle);
MMRESULT midiInClose(HMIDIIN handle);

// ---------------------------------------------------------------- the stand-in's own

#ifdef __cplusplus
#include <string>
// argv joined as the system's command line: blanks between, quotes around an argument
// that holds a blank (or is empty).
std::string WinApi_JoinCommandLine(int argc, char **argv);
#endif

// Starts the process as the system would: the command line from argv, then WinMain.
int WinApi_RunProcess(int argc, char **argv);
