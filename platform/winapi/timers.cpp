// Multimedia timers: one thread per timer, waiting on a monotonic clock. The thread
// touches nothing of the caller's but what its callback does.
#include "platform/winapi/winapi.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {

struct Timer {
    UINT id;
    UINT delay;
    UINT flags;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    bool stop;
};

const int kMaxTimers = 16;
Timer *g_timers[kMaxTimers];   // the callers' side only (the main thread)
UINT g_nextId = 1;

void AddMsec(timespec *t, UINT msec) {
    t->tv_sec += msec / 1000;
    t->tv_nsec += (long)(msec % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec++;
        t->tv_nsec -= 1000000000L;
    }
}

void *TimerThread(void *arg) {
    Timer *t = (Timer *)arg;
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    pthread_mutex_lock(&t->lock);
    for (;;) {
        AddMsec(&due, t->delay);
        while (!t->stop && pthread_cond_timedwait(&t->wake, &t->lock, &due) != ETIMEDOUT) {
        }
        if (t->stop) break;
        // Called with the lock held, so that timeKillEvent waits for a callback under way.
        t->callback(t->id, 0, t->user, 0, 0);
        if (!(t->flags & TIME_PERIODIC)) break;
        // A callback that overran does not fire again at once for every period it missed.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec > due.tv_nsec)) due = now;
    }
    pthread_mutex_unlock(&t->lock);
    return nullptr;
}

}   // namespace

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    (void)resolution;
    if (!callback || delay == 0 || (flags & ~TIME_PERIODIC)) return 0;
    int slot = 0;
    while (slot < kMaxTimers && g_timers[slot]) slot++;
    if (slot == kMaxTimers) return 0;
    Timer *t = new Timer();
    t->id = g_nextId++;
    if (g_nextId == 0) g_nextId = 1;
    t->delay = delay;
    t->flags = flags;
    t->callback = callback;
    t->user = user;
    t->stop = false;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&t->wake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&t->lock, nullptr);
    if (pthread_create(&t->thread, nullptr, TimerThread, t) != 0) {
        pthread_cond_destroy(&t->wake);
        pthread_mutex_destroy(&t->lock);
        delete t;
        return 0;
    }
    g_timers[slot] = t;
    return t->id;
}

MMRESULT timeKillEvent(UINT timerId) {
    for (int slot = 0; slot < kMaxTimers; slot++) {
        Timer *t = g_timers[slot];
        if (!t || t->id != timerId) continue;
        pthread_mutex_lock(&t->lock);
        t->stop = true;
        pthread_cond_signal(&t->wake);
        pthread_mutex_unlock(&t->lock);
        pthread_join(t->thread, nullptr);
        pthread_cond_destroy(&t->wake);
        pthread_mutex_destroy(&t->lock);
        g_timers[slot] = nullptr;
        delete t;
        return TIMERR_NOERROR;
    }
    return MMSYSERR_INVALPARAM;
}
