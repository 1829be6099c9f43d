// The mixer at full load: 96 one-shot channels and 96 loop channels of 16-bit sounds that
// were resampled at registration (11025 and 44100 Hz files), placed around the listener,
// a quarter of the loops with a Doppler ratio, painted into the 22050 Hz stereo ring. It
// prints the speed as a multiple of real time (goal >= 200) and the time to register a
// 10 s WAV file.
//
// The goal is on this thread's processor time: a sample in wall time on a busy machine also
// holds the time the operating system gave other processes, in nearly every round when
// there are more runnable processes than processors. The multiple in wall time is printed
// beside it without a goal.
#include "bench/bench_timing.h"
#include "tests/sound/sound_harness.h"
#include "tools/wavwriter/wavwriter.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

const vec3_t ORIGIN = {0, 0, 0};
const vec3_t AXIS[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const int FRAMES = 4096;    // one pass of the paint buffer
const int START = 100000;   // painted time of every pass

std::string Tone(int rate, double frequency, double seconds) {
    wavwriter::Format f;
    f.rate = rate;
    wavwriter::WavWriter w(f);
    w.samples(wavwriter::Tone(frequency, 6000, rate, seconds));
    return w.build();
}

void Place(int i, vec3_t out) {
    double angle = i * 2.399963;   // spread around the listener
    double distance = 100 + (i * 37) % 900;
    out[0] = (float)(distance * cos(angle));
    out[1] = (float)(distance * sin(angle));
    out[2] = (float)((i % 5) * 20);
}

uint32_t RingSum(void) {
    uint32_t sum = 0;
    SNDDMA_BeginPainting();
    const uint16_t *ring = (const uint16_t *)dma.buffer;
    for (int i = 0; ring && i < dma.samples; i++) sum = sum * 31 + ring[i];
    SNDDMA_EndPainting();
    return sum;
}

}   // namespace

int main() {
    SoundTest::Options options;
    options.soundMegs = "16";
    SoundTest t(options);
    for (int i = 0; i < 192; i++) {
        int rate = i % 2 ? 44100 : 11025;
        t.write("sound/b" + std::to_string(i) + ".wav", Tone(rate, 200 + i * 7, 2.0));
    }
    t.write("sound/ten.wav", Tone(22050, 440, 10.0));
    Com_SetPrintObserver(nullptr);
    t.start();
    if (!s_soundStarted) bench::Fail("no sound device");

    int handles[192];
    for (int i = 0; i < 192; i++) {
        handles[i] = S_RegisterSample(("sound/b" + std::to_string(i) + ".wav").c_str());
        if (handles[i] <= 0) bench::Fail("sound %i did not register", i);
    }
    // 96 one-shots on 96 entities, 96 loops of their own sounds, every fourth loop moving
    // fast near the listener (a Doppler ratio above 1).
    for (int i = 0; i < 96; i++) {
        vec3_t p;
        Place(i, p);
        S_StartSound(p, 1 + i, 0, handles[i]);
    }
    for (int i = 0; i < 96; i++) {
        vec3_t p, v = {0, 0, 0};
        Place(i + 96, p);
        if (i % 4 == 0) {
            p[0] = 10 + i * 0.25f;   // ratio (d + 400)^2 / (100 d^2) above 1 within 44 units
            p[1] = p[2] = 0;
            v[0] = 400;
        }
        S_AddLoopingSound(200 + i, p, v, handles[96 + i]);
    }
    S_SetListener(0, ORIGIN, AXIS, 0);
    int doppler = 0;
    for (int i = 0; i < s_loopChannelCount; i++) doppler += s_loopChannels[i].dopplerOn;
    if (s_loopChannelCount != 96 || doppler != 24)
        bench::Fail("%i loop channels, %i with Doppler", s_loopChannelCount, doppler);
    for (sound_channel_t &ch : s_channels) {
        if (!ch.sound || (!ch.leftVolume && !ch.rightVolume)) bench::Fail("a silent one-shot channel");
        ch.firstSample = START - 1000;   // playing, well inside the sound
    }

    auto pass = [] {
        s_paintedTime = START;
        SNDDMA_BeginPainting();
        S_PaintAllChannels(START + FRAMES);
        SNDDMA_EndPainting();
    };
    pass();
    uint32_t first = RingSum();
    if (first == RingSum() && first == 0) bench::Fail("silence");

    std::vector<bench::Side> sides = {{"mix 4096 frames of 192 channels", pass}};
    bench::Options o;
    o.afterRound = [first] {
        if (RingSum() != first) bench::Fail("the same pass painted something else");
    };
    o.clock = bench::ThreadSeconds;
    std::vector<bench::Times> times = bench::TimeInTurns(sides, o);
    bench::PrintTimes("mixer, processor time", sides, times, "pass", o);
    o.clock = bench::Now;
    std::vector<bench::Times> wall = bench::TimeInTurns(sides, o);
    bench::PrintTimes("mixer, wall time", sides, wall, "pass", o);
    double realTime = (double)FRAMES / 22050.0;
    bench::Goal("sound_mix_realtime_multiple", realTime / times[0].min, ">=", 200);
    bench::Info("sound_mix_realtime_multiple_wall", realTime / wall[0].min, "");

    // Registering a 10 s WAV: read, checked, resampled into chunks.
    sfx_t *ten = S_FindName("sound/ten.wav");
    std::vector<bench::Side> load = {{"register a 10 s WAV", [ten] {
                                          S_FreeSoundChunks(ten);
                                          ten->loaded = 0;
                                          S_LoadIntoMemory(ten);
                                          if (ten->isDefault || ten->length != 220500)
                                              bench::Fail("the 10 s WAV did not load");
                                      }}};
    bench::Options lo;
    lo.rounds = 11;
    std::vector<bench::Times> loadTimes = bench::TimeInTurns(load, lo);
    bench::PrintTimes("registration", load, loadTimes, "load", lo);
    bench::Info("sound_wav_10s_load_ms", loadTimes[0].min * 1000, "ms");
    return 0;
}
