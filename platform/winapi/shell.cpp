// Message boxes, the clipboard and global memory blocks of the stand-in.
//
// SDL's video subsystem is started only when a display exists (WinApi_StartVideo) and only when
// first needed. Without a display a message box answers Cancel and the clipboard
// lives in this process.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"
#include "platform/winapi/winapi_local.h"

#include <SDL.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Shows message boxes through an installed handler, SDL or stderr, hands out heap blocks behind
// small headers, and moves clipboard text in and out by means of those blocks. A clipboard session
// runs from OpenClipboard to CloseClipboard, and emptying, setting or getting fails outside it.
// Text that is set goes to g_clipboard and, with a display, to SDL's clipboard too, which reads
// then use instead.
struct GlobalBlock {
    size_t size;
    char *data;
};

int (*g_messageBoxHandler)(LPCSTR, LPCSTR, UINT) = nullptr;
bool g_clipboardOpen = false;
std::string g_clipboard;
// Tells an empty text that was set from no text at all, which g_clipboard alone cannot.
bool g_clipboardHasText = false;
GlobalBlock *g_clipboardBlock = nullptr;

bool HaveDisplay(void) { return WinApi_StartVideo() != 0; }

}   // namespace

void WinApi_SetMessageBoxHandler(int (*handler)(LPCSTR, LPCSTR, UINT)) { g_messageBoxHandler = handler; }

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // Tested before the display, so an installed handler receives every box and video is not
    // started for it.
    if (g_messageBoxHandler) return g_messageBoxHandler(text, caption, type);
    if (!HaveDisplay()) {
        // Nobody can answer: a question is declined, a notice goes to the terminal.
        if ((type & 0xf) == MB_OKCANCEL) return IDCANCEL;
        fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        return IDOK;
    }
    if ((type & 0xf) != MB_OKCANCEL) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr);
        return IDOK;
    }
    SDL_MessageBoxButtonData buttons[2];
    bool cancelDefault = (type & MB_DEFBUTTON2) != 0;
    buttons[0].flags = cancelDefault ? 0 : SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    buttons[0].buttonid = IDOK;
    buttons[0].text = "OK";
    // Escape means Cancel in either case. With MB_DEFBUTTON2 Return does too, and this button then
    // carries both flags.
    buttons[1].flags = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT |
                       (cancelDefault ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0);
    buttons[1].buttonid = IDCANCEL;
    buttons[1].text = "Cancel";
    SDL_MessageBoxData box;
    memset(&box, 0, sizeof(box));
    box.flags = SDL_MESSAGEBOX_WARNING;
    box.title = caption;
    box.message = text;
    box.numbuttons = 2;
    box.buttons = buttons;
    int answer = IDCANCEL;
    // SDL gives -1 when the box is closed without a button; that and a box that cannot be shown
    // both count as Cancel.
    if (SDL_ShowMessageBox(&box, &answer) != 0 || answer < 0) return IDCANCEL;
    return answer;
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    auto *b = new GlobalBlock;
    b->size = bytes;
    // At least one byte is requested, so a block of size 0 still has data to point at while its
    // recorded size stays 0.
    b->data = (char *)calloc(bytes ? bytes : 1, 1);
    return b;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    auto *b = (GlobalBlock *)block;
    if (b) {
        // Forgetting a block the caller frees keeps the next GetClipboardData from freeing it
        // again.
        if (b == g_clipboardBlock) g_clipboardBlock = nullptr;
        free(b->data);
        delete b;
    }
    return nullptr;
}

// Blocks never move, so locking just yields the data pointer; no lock count is kept and
// GlobalUnlock has nothing to undo.
void *GlobalLock(HGLOBAL block) { return block ? ((GlobalBlock *)block)->data : nullptr; }
BOOL GlobalUnlock(HGLOBAL block) { return FALSE; }
size_t GlobalSize(HGLOBAL block) { return block ? ((GlobalBlock *)block)->size : 0; }

BOOL OpenClipboard(HWND owner) {
    if (g_clipboardOpen) return FALSE;
    g_clipboardOpen = true;
    return TRUE;
}

BOOL CloseClipboard(void) {
    if (!g_clipboardOpen) return FALSE;
    g_clipboardOpen = false;
    return TRUE;
}

BOOL EmptyClipboard(void) {
    if (!g_clipboardOpen) return FALSE;
    g_clipboard.clear();
    g_clipboardHasText = false;
    if (HaveDisplay()) SDL_SetClipboardText("");
    return TRUE;
}

// Takes ownership of the block, as the system does.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    if (!g_clipboardOpen || format != CF_TEXT || !data) return nullptr;
    auto *b = (GlobalBlock *)data;
    // The search for the terminator stops at the block's size, so three bytes without a terminator
    // give a text of three characters.
    g_clipboard.assign(b->data, strnlen(b->data, b->size));
    g_clipboardHasText = true;
    if (HaveDisplay()) SDL_SetClipboardText(g_clipboard.c_str());
    // The text has been copied, so the block can go at once. The value returned afterwards only
    // signals success and must not be locked or freed.
    GlobalFree(data);
    return data;
}

// The block belongs to the clipboard and lives until the clipboard changes.
HANDLE GetClipboardData(UINT format) {
    if (!g_clipboardOpen || format != CF_TEXT) return nullptr;
    std::string text;
    if (HaveDisplay()) {
        if (!SDL_HasClipboardText()) return nullptr;
        char *t = SDL_GetClipboardText();
        if (!t) return nullptr;
        text = t;
        SDL_free(t);
    } else {
        if (!g_clipboardHasText) return nullptr;
        text = g_clipboard;
    }
    // The old block goes only once the new text is in hand, so a failed read leaves it valid,
    // while a successful one ends earlier pointers into it.
    if (g_clipboardBlock) GlobalFree(g_clipboardBlock);
    g_clipboardBlock = (GlobalBlock *)GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    memcpy(g_clipboardBlock->data, text.c_str(), text.size() + 1);
    return g_clipboardBlock;
}
