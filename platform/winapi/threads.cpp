// Threads and events over POSIX threads. Every waitable object shares one mutex and one
// condition variable: waits are rare (a few per frame) and a single pair makes "wait for
// any of these" as simple as waiting for one.
#include "platform/winapi/threads.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <set>

namespace {

// Implements waitable handles: each handle is a pointer to a heap record, registered in a set that
// tells live handles from others. Threads and events differ only in who raises the signalled flag:
// the thread's own wrapper when its routine returns, or a caller through SetEvent. Waiters rescan
// their whole handle list under the shared mutex after each wake-up, and closing a handle takes
// its record out of the set first.
enum class Kind { Event, Thread };

struct Waitable {
    Kind kind;
    bool signalled = false;
    bool manualReset = true;
    pthread_t thread{};
    bool joined = false;
    LPTHREAD_START_ROUTINE start = nullptr;
    void *parameter = nullptr;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
std::set<Waitable *> g_objects;

// Compares the pointer only and never reads through it, so a null or closed handle gives null. The
// caller must hold g_lock, and keep it while using the result.
Waitable *Find(HANDLE h) {
    auto *w = static_cast<Waitable *>(h);
    return g_objects.count(w) ? w : nullptr;
}

void *ThreadMain(void *arg) {
    auto *w = static_cast<Waitable *>(arg);
    w->start(w->parameter);
    pthread_mutex_lock(&g_lock);
    w->signalled = true;
    // Broadcast, not signal: waiters on different objects share this condition, and waking just
    // one could pick a thread this change doesn't concern.
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

// Takes the signal of an auto-reset event; threads and manual events stay signalled.
void Consume(Waitable *w) {
    if (w->kind == Kind::Event && !w->manualReset) w->signalled = false;
}

timespec Deadline(DWORD msec) {
    timespec t;
    // A statically initialised condition variable measures timeouts on the realtime clock, so the
    // deadline must use it too.
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += msec / 1000;
    t.tv_nsec += (long)(msec % 1000) * 1000000L;
    // Carries into the seconds, as tv_nsec must stay below one billion: 2500 ms added to 10 s
    // 700000000 ns gives 12 s 1200000000 ns, then 13 s 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}   // namespace

HANDLE CreateThread(void *, size_t stackSize, LPTHREAD_START_ROUTINE start, void *parameter, DWORD, DWORD *threadId) {
    if (!start) return nullptr;
    auto *w = new Waitable{Kind::Thread};
    w->start = start;
    w->parameter = parameter;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
    pthread_mutex_lock(&g_lock);
    g_objects.insert(w);
    pthread_mutex_unlock(&g_lock);
    // The new thread reads start and parameter without the lock, so both must be set before this
    // call.
    int failed = pthread_create(&w->thread, &attr, ThreadMain, w);
    pthread_attr_destroy(&attr);
    if (failed) {
        pthread_mutex_lock(&g_lock);
        g_objects.erase(w);
        pthread_mutex_unlock(&g_lock);
        delete w;
        return nullptr;
    }
    if (threadId) *threadId = (DWORD)(uintptr_t)w;
    return w;
}

HANDLE CreateEventA(void *, BOOL manualReset, BOOL initialState, LPCSTR) {
    auto *w = new Waitable{Kind::Event};
    w->manualReset = manualReset != 0;
    w->signalled = initialState != 0;
    pthread_mutex_lock(&g_lock);
    g_objects.insert(w);
    pthread_mutex_unlock(&g_lock);
    return w;
}

static BOOL SetSignal(HANDLE event, bool on) {
    pthread_mutex_lock(&g_lock);
    Waitable *w = Find(event);
    BOOL ok = w && w->kind == Kind::Event;
    if (ok) {
        w->signalled = on;
        // Clearing a signal can't satisfy a wait, so only setting one wakes the waiters.
        if (on) pthread_cond_broadcast(&g_changed);
    }
    pthread_mutex_unlock(&g_lock);
    return ok;
}

BOOL SetEvent(HANDLE event) { return SetSignal(event, true); }
BOOL ResetEvent(HANDLE event) { return SetSignal(event, false); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD msec) {
    if (count == 0 || !objects) return WAIT_FAILED;
    // Absolute and computed once, so wake-ups for other objects don't lengthen the wait.
    timespec deadline = Deadline(msec == INFINITE ? 0 : msec);
    pthread_mutex_lock(&g_lock);
    for (;;) {
        DWORD ready = 0, first = WAIT_FAILED;
        for (DWORD i = 0; i < count; i++) {
            // Looked up afresh on each pass, because the wait below releases the lock and a handle
            // may be closed meanwhile; the wait then fails.
            Waitable *w = Find(objects[i]);
            if (!w) {
                pthread_mutex_unlock(&g_lock);
                return WAIT_FAILED;
            }
            if (w->signalled) {
                ready++;
                if (first == WAIT_FAILED) first = i;
            }
        }
        if (waitAll ? ready == count : ready > 0) {
            // Signals are consumed only once the whole wait is satisfied, under the same lock as
            // the scan, so a partly ready waitAll takes nothing.
            if (waitAll)
                for (DWORD i = 0; i < count; i++) Consume(Find(objects[i]));
            else
                Consume(Find(objects[first]));
            pthread_mutex_unlock(&g_lock);
            return WAIT_OBJECT_0 + (waitAll ? 0 : first);
        }
        if (msec == 0) break;
        if (msec == INFINITE) {
            pthread_cond_wait(&g_changed, &g_lock);
        } else if (pthread_cond_timedwait(&g_changed, &g_lock, &deadline) == ETIMEDOUT) {
            msec = 0;   // one more look, then time out
        }
    }
    pthread_mutex_unlock(&g_lock);
    return WAIT_TIMEOUT;
}

DWORD WaitForSingleObject(HANDLE object, DWORD msec) { return WaitForMultipleObjects(1, &object, FALSE, msec); }

BOOL CloseHandle(HANDLE object) {
    pthread_mutex_lock(&g_lock);
    Waitable *w = Find(object);
    if (!w) {
        pthread_mutex_unlock(&g_lock);
        return FALSE;
    }
    g_objects.erase(w);
    // Read under the lock, since ThreadMain sets it there.
    bool ended = w->signalled;
    pthread_mutex_unlock(&g_lock);
    if (w->kind == Kind::Thread) {
        // The system lets the thread run on; here the record is the thread's own until it ends.
        if (ended)
            pthread_join(w->thread, nullptr);
        else
            pthread_detach(w->thread);
        if (!ended) return TRUE;   // the detached thread still reads w: leave it
    }
    delete w;
    return TRUE;
}
