#pragma once

// One complete monophonic synthesizer: parameter slots and extras, its own held-key list with key
// priority, legato, retrigger and glide, and the per-sample loop at one or two times the host rate.
// The signal-path pieces (sources, envelopes, filters, output stage) live in their own files; the
// voice owns them and calls them in a fixed order once per internal sample.

#include "engine/Envelopes.h"
#include "engine/Lfo.h"
#include "engine/Memo.h"
#include "engine/MiniEnv.h"
#include "engine/MiniLadder.h"
#include "engine/NovaFilter.h"
#include "engine/NovaLaneTypes.h"
#include "engine/Oscillators.h"
#include "engine/OutputStage.h"

#include <array>
#include <cstdint>

namespace zarnik
{

class Voice
{
public:
    static constexpr int kNumSlots = 93;
    static constexpr int kMaxHeld = 128;
    static constexpr int kDecimTaps = 47;

    using Memo = zarnik::Memo;
    using Env = AdsrEnv;

    // Filled by the first half of a sample (`pre`), read by the second half (`post`).
    struct Mid
    {
        double novaOut = 0.0;
        double ladderIn = 0.0;
        double ladderFc = 0.0;
        double ladderLog2Fc = 0.0; // its log2 (fast arithmetic)
        double ladderRes = 0.0;
        double ladderGain = 1.0;
        double ampEnv = 0.0;
        double growlAmt = 0.0;
        double lfoOut = 0.0;
        bool useLadder = false;
    };

    Voice(double sampleRate, int oversampling);

    // Engine-facing interface.
    void setFast(bool f);
    void setOversampling(int n);
    void setParam(int slot, double value);
    void setExtra(int code, double value);
    void noteOn(int n, int vel);
    void noteOff(int n);
    void pitchBend(int value);
    void aftertouch(int value);
    void joinFrom(const Voice& other);
    // No key down and every envelope closed: what remains is a tail the engine can measure.
    bool idle() const noexcept
    {
        return !gate && env1.stage == 0 && env2.stage == 0 && miniVca.stage == 0 && miniVcf.stage == 0;
    }
    void process(float* left, float* right, int n);
    static void processPair(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB, float* rightB,
                            int n);
    // One to eight voices with the same arithmetic and oversampling, each into its own left and right
    // (more than four render as one group only where the lanes are four or eight wide). In the fast
    // arithmetic the Nova filters run in vector lanes; the output is the same as each voice's
    // `process`, bit for bit.
    static constexpr int kMaxGroup = kMaxLanes;
    static void processGroup(Voice* const* v, int count, float* const* left, float* const* right, int n);

    // Note control.
    void startNote(int n, int vel, bool retrigger);
    int selectNote() const;
    void gateGap();
    void clearMemos();
    void rateConsts();

    // Rates.
    double sampleRate = 48000.0;
    int oversampling = 2;
    double innerRate = 96000.0;
    double dt = 1.0 / 96000.0;
    bool fast = false;

    // Parameter slots and extras.
    std::array<double, kNumSlots> paramSlots{};
    double character = 0.0;
    double growl = 0.0;
    bool envMode = false;
    bool gateVca = false;
    bool declick = false;
    double subLevel = 0.0;
    double subMode = 0.0;
    double dist = 0.0;
    bool growlFat = false;
    double fold = 0.0;
    double filterDecay = 0.5;
    double tight = 0.0;

    // Performance inputs.
    double tempo = 120.0;
    int pressure = 0;
    double bend = 0.0; // semitones

    // Note state: held keys oldest first, each at most once.
    std::array<int, kMaxHeld> heldNotes{};
    int heldCount = 0;
    int note = -1;
    int velocity = 100;
    bool gate = false;

    // Glide.
    double pitch = 0.0; // cents
    double target = 0.0;
    double glideTime = 0.0;
    double glideElapsed = 0.0;
    double glideFromRatio = 1.0;
    double glideToRatio = 1.0;

    // Envelopes: the plain pair and the measured Mini pair (amplifier and filter).
    Env env1, env2;
    MiniEnv miniVca, miniVcf;
    MiniEnv::Knobs miniKnobs;
    MiniEnv::Knobs vcfKnobs; // the filter envelope's knobs, taken once per block

    // Signal-path pieces.
    Lfo lfo;
    Oscillators osc;
    NovaFilter nova;
    MiniLadder ladder;
    OutputStage out;

    // Smoothed controls.
    double smVolMaster = 0.0, smVolCore = 0.0, smGrowl = 0.0, smDist = 0.0;
    double smCharacter = 0.0, smSubLevel = 0.0;
    double envBlend = 0.0;
    double ampLevel = 0.0;
    bool primed = false;

    // Taken once per block.
    double planLfoRate = 0.1;
    Lfo::Plan lfoPlan;
    Env::Plan env1Plan, env2Plan;
    bool smoothersSettled = false;
    bool ladderOff = false;         // the character stays at 0 for the block: no ladder, no test
    bool filterRestarted = false;   // set where recover() restarts the filter
    double planVelGain = 1.0;       // velocity and pressure gain the amplifier glides to this block
    double planQ0 = 0.0;            // the Nova filter's Q0 from the block's resonance knob
    double planRawLevel = 1.0;      // the "Raw" compensation's reciprocal while the growl amount holds
    double planPerLadderGain = 1.0; // the ladder gain's reciprocal while the character holds
    bool velGainSettled = false;    // the amplifier gain is already there
    // While the Nova envelopes are heard and the blend rests on them, no sample reads the Mini
    // envelopes' levels: their ticks leave them to the block's end (miniVcaUnheard also needs the
    // amplifier not to read its level), and the amplifier that would only copy it is not run.
    bool miniVcfUnheard = false, miniVcaUnheard = false, miniAmpSkipped = false;
    // A comparison switch for tests (default on): off, every Mini tick computes its outputs.
    bool skipUnheardMini = true;

    // Rate constants.
    double noiseNorm = 0.0;
    double fcMax = 0.0;
    double smooth = 0.0;
    double dcCoef = 0.0;
    double fatCoef = 0.0;

    // 2x decimation: every internal sample is stored twice so 47 taps read without wrapping.
    std::array<double, kDecimTaps> decimTaps{};
    // The fast form's pairs: taps j and 46 - j are equal but for the last bits of their rounding, so
    // each pair is one tap (their mean) on the sum of its two samples.
    std::array<double, kDecimTaps / 2 + 1> decimFold{};
    std::array<double, 2 * kDecimTaps> decimBuf{};
    int decimPos = 0;

    // Glide and bend tables.
    static constexpr std::array<double, 7> PORTA_V{0, 0.02, 0.05, 0.1, 0.2, 0.3, 0.4};
    static constexpr std::array<double, 7> PORTA_T90{0,
                                                     0.11767955589516443,
                                                     0.2759932400435545,
                                                     0.5054692366291702,
                                                     1.1703552554669052,
                                                     1.5607190967351237,
                                                     2.0338029467543173};
    static constexpr std::array<int, 21> kBendRanges{0,  2,  5,  7,  10, 12, 14, 17, 19, 22, 24,
                                                     26, 29, 31, 34, 36, 38, 41, 43, 46, 48};

private:
    template <bool Fast> void run(float* left, float* right, int n);
    template <bool Fast> void runAvx2(float* left, float* right, int n);
    template <bool Fast> double sample();
    // What the first half of a sample hands the Nova filter.
    struct Front
    {
        OscInputs osc{};
        double e1 = 0.0, e2 = 0.0; // the plain envelopes' levels
        NovaCutoffInputs cut{};
        double x = 0.0;  // filter input after growl
        double gq = 1.0; // growl's resonance factor
    };
    // The current sample's first half; the fields that hold for a block are set by planBlock.
    Front frontIn{};
    template <bool Fast> void front(Mid& m, Front& f);
    // InGroup: the group's source lanes ran the vibrato, and laneVib is this sample's; the smoothers
    // and envelopes that the second half reads move on in frontAfterSources, so nothing before the
    // oscillators reads what the second half writes or writes what it reads.
    template <bool Fast, bool InGroup = false> void frontToSources(Mid& m, Front& f, double laneVib = 0.0);
    template <bool Fast, bool InGroup = false>
    void frontAfterSources(Mid& m, Front& f, const OscOutputs& src);
    void stepSmoothers(const double* slot);
    template <bool Fast> void tickMiniAndBlend();
    void back(Mid& m, double x, double fc, double log2Fc, double gq);
    template <bool Fast> void pre(Mid& m);
    void novaLaneFixed(NovaLanes& lanes, std::size_t j);
    void novaLaneInputs(const Front& f, NovaLanes& lanes, std::size_t j);
    float outputInGroup(double y, NovaLanes& lanes, std::size_t j);
    NovaLaneConsts laneConsts() const noexcept;
    OscLaneConsts oscLaneConsts() const noexcept;
    template <int N, bool OscInLanes>
    static void runGroup(Voice* const* v, float* const* left, float* const* right, int n);
    template <int N>
    static void runGroupAvx2(Voice* const* v, float* const* left, float* const* right, int n);
    template <bool Fast> double post(const Mid& m, double ladderOut);
    template <bool Fast> double ladderStep(const Mid& m);
    template <bool Fast>
    static void runPair(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB, float* rightB, int n);
    template <bool Fast>
    static void runPairAvx2(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB, float* rightB,
                            int n);

    void prime();
    template <bool Fast> void planBlock();
    template <bool Fast> void finishBlock();
    void buildDecimTaps();
    void pushDecim(double y);
    template <bool Fast> double decimate() const;
    float output(double y);
    void recover();
    void heldRemove(int n);
};

} // namespace zarnik
