#pragma once

#include "Folds.h"
#include "GestureTables.h"
#include "Mulberry32.h"
#include "VoiceMath.h"
#include "VoiceTables.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// What the page draws, written by every control tick.
struct Telemetry
{
    float area[voice::NSEG] {};
    double jaw = 0;
    double lung = 1;
    double ps = 0;
    double f0 = 0;
    double amin = 0;
    double eff = 0;
    double growl = 0;
    double inh = 0;
};

struct VoiceKey
{
    int32_t n;
    double v;
};

struct Gesture
{
    int32_t key;
    int32_t id;
    double v;
    double t;
    bool rel;
    double tr;
    double ph;
    int32_t n;
    double rt;
    double rp;
};

// One creature voice: the whole state of the voice model for one sample rate.
// The fold rows refer to the engine's own generator, so an engine is neither
// copied nor moved. Every operation but construction and destruction is
// called with the owner's engine lock held.
class Engine
{
public:
    Engine (double sampleRate, uint32_t seed);

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;
    Engine (Engine&&) = delete;
    Engine& operator= (Engine&&) = delete;

    // Recomputes everything that depends only on the parameters, shape and rate.
    void updateDerived() noexcept;

    void noteOn (int note, double velocity);
    void noteOff (int note) noexcept;
    void allOff() noexcept;
    void setCtl (std::string_view name, double value) noexcept;

    // Shoves all three fold rows when a note starts while the lungs are idle.
    void onset() noexcept;

    // Renders n samples, the same voice into L and R.
    void render (float* L, float* R, int n) noexcept;

    // The same as render with lanes of the given width (2 or 4), or the widest
    // the processor runs below it. render takes the widest: the voice is the same.
    void renderWith (int lanes, float* L, float* R, int n) noexcept;

    // The widest lanes this processor runs: 2 everywhere, 4 with AVX2.
    static int widestLanes() noexcept;

    // One fold period of the stroboscope ring resampled to nf frames of 11 floats.
    void strobe (int nf, float* dest) const noexcept;
    std::vector<float> strobe (int nf) const;

    // The control tick, run every CT samples by render (public so that tests
    // can drive it directly).
    void tick() noexcept;

    // Sets the decaying states that have fallen below voice::tinyState to 0;
    // the first step of every control tick.
    void clearTinyStates() noexcept;
    bool evalGesture (Gesture& g, double dt) noexcept;

    // False when a value of the voice's state is an infinity or not a number
    // (a voice that may sound silent but can never come back).
    bool stateIsFinite() const noexcept;

    // Parameter i as every formula reads it (see voice::limitParam).
    double param (int i) const noexcept { return voice::limitParam (p[i]); }

    double draw() noexcept { return rng.next(); }
    uint64_t drawCount() const noexcept { return rng.draws; }

    //==============================================================================
    // Telemetry, settings and shape
    Telemetry tele;
    double sr;
    Mulberry32 rng;
    double p[voice::numParams];
    std::string shapeName { "cat" };
    bool customShape = false;
    double customAreas[voice::NSEG] {};
    double sh[voice::NSEG] {};

    // Fold rows
    Folds g1, g2, ff;
    double slW[voice::NSL] {}, slWT[voice::NSL] {};
    double slClk = 0;

    // Throat
    int32_t tw = 0;
    // 8 lines of TB floats each, line k at k * lineStride: each line starts one
    // cache line further on than a whole number of 4 KiB, so that the samples the
    // throat reads and writes at one time in its 16 lines do not all fall into
    // one cache set (and no store seems to alias a later load of another line).
    static constexpr int lineStride = voice::TB + 16;
    std::vector<float> tf, tb;
    float area[voice::NSEG] {};
    float refl[voice::NSEG - 1] {};
    double apF[voice::NSEG] {}, apB[voice::NSEG] {};
    double hF[voice::NSEG] {}, hB[voice::NSEG] {};
    double hfC = 0.3, hfM = 0.05;
    double agS = 0.05;
    float reflS[voice::NSEG - 1] {};
    double lipCS = 0.5;
    double a0s = 0.05;
    float oF[voice::NSEG] {}, oB[voice::NSEG] {};
    double segD = 8, segDT = 8;
    double loss = 0.995;
    bool segInit = false;
    double gL[voice::NSEG] {}, gH[voice::NSEG] {};
    double wF[voice::NSEG] {}, wB[voice::NSEG] {};
    double cWall = 0.05;
    double wob[voice::NSEG] {}, wobT[voice::NSEG] {}, wobClk[voice::NSEG] {};
    double lipLP = 0;
    double lipC = 0.5;

    // Size scales
    double ts = 1, fs = 1, pf = 1;

    // Sample-rate and control-rate state
    int32_t cc = 0;
    double linR = 0;
    struct ShapeHold
    {
        bool present = false;
        double pit = 0, abd = 0, rough = 0, growl = 0, wet = 0;
        bool live = false;
    } H;
    double gP = 0, gPit = 0;
    double driftT = 0, driftPT = 0, dClk = 0, dPClk = 0;
    double jit = 0, jitT = 0, jClk = 0;
    double Pl = 0, PT = 0, PsE = 0;
    double cPa = 0.01, cPr = 0.001;
    double lf = 5.0106352940962555, lfT = 5.0106352940962555;
    double cGl = 0.01;
    double a0g = 0.05;
    double Q = 1;
    double a0f = 1.5;
    double growlS = 0;
    double v2 = 0;
    double r2 = 1.5;
    double Sf = 0.25;
    double wetS = 0;
    double bub = 0, bubLen = 1, bubK = 0;
    double chaosK = 0;
    double nzs = 0;
    double un = 0;
    double slS = 1;
    double chG = 1;
    double uf = 0;
    double udc = 0, cDC = 0.001;
    double pbRaw = 0, pbS = 0;
    double Up = 0;
    double nlp = 0, nlp2 = 0, wn1 = 0, wn2 = 0;
    double cW = 0.05, cN = 0.5;
    double frLo = 0, frBd = 0;
    double frF = 0.5;
    double elp = 0;
    double cE = 0.1;
    double fricG = 0;
    double inhA = 0, inhAT = 0;
    double jawS = 0.3;
    double trillPh = 0, trillS = 0;
    double vibPh = 0, warPh = 0, shakePh = 0;
    double drift = 0, driftP = 0;
    double wander = 0, wanderT = 0, wanderClock = 0;
    double scoop = 0;
    double gateS = 0;
    double vol = 1;
    double def0 = 0, inhT = 0;
    double ch1[2] {}, ch2[2] {};
    double chF1 = 0.01, chF2 = 0.02;
    double dc1 = 0, dc2 = 0, dl1 = 0, dl2 = 0;
    double cDist = 1, gDist = 1;
    double keyPit = 0;
    double lastVel = 0;
    double r2Clk = 0, r2WT = 0, r2W = 0;

    // Performance inputs
    float mod[voice::numMods] {};
    float ms[voice::numMods] {};
    std::vector<VoiceKey> vk;
    std::vector<Gesture> gs;
    double wheel = 0, bend = 0, touch = 0;
    struct CallShape
    {
        bool active = false;
        double P = 0, pit = 0, jaw = -1, abd = 0, rough = 0, growl = 0, wet = 0, trill = 0, fric = 0, inh = 0;
    } G;

    // Stroboscope ring
    std::vector<float> stB; // stN frames of 11 floats
    int32_t stW = 0;

private:
    // Values that change only when their inputs change, kept between samples:
    // exp(lf) for the tick, Q^0.85 of the fold time scale and the sections'
    // delays for segD.
    double cachedLf = std::numeric_limits<double>::quiet_NaN(), cachedExpLf = 0;
    double cachedQ = std::numeric_limits<double>::quiet_NaN(), cachedPowQ = 0;
    double cachedSegD = std::numeric_limits<double>::quiet_NaN();
    int32_t sectionWhole[voice::NSEG] {};
    double sectionCoefficient[voice::NSEG] {};

    // The control tick's smoothing factors that depend only on the rate and the
    // size scale, and the wall losses for a section length, each computed again
    // only when its inputs change.
    struct TickFactors
    {
        double sr = std::numeric_limits<double>::quiet_NaN(), ts = std::numeric_limits<double>::quiet_NaN();
        double k40 = 0, k15 = 0, kg = 0, drift = 0, driftP = 0, jit = 0, scoop = 0, r2W = 0, jaw = 0, wob = 0, tension = 0;
    } tickFactors;
    struct WallLosses
    {
        double sr = std::numeric_limits<double>::quiet_NaN(), segD = std::numeric_limits<double>::quiet_NaN();
        double loss = std::numeric_limits<double>::quiet_NaN(), flesh = std::numeric_limits<double>::quiet_NaN();
    } wallLosses;
    // 1 - exp(-1 / (x * sr)) for the attack, the release and the glide, keyed by x.
    struct RateFactor
    {
        double x = std::numeric_limits<double>::quiet_NaN(), sr = std::numeric_limits<double>::quiet_NaN(), value = 0;
    } attackFactor, releaseFactor, glideFactor;
    double cachedAbdT = std::numeric_limits<double>::quiet_NaN(), cachedA0T = 0;
    double cachedGrowlS = std::numeric_limits<double>::quiet_NaN(), cachedA0f = 0;

    // exp(lf), kept while lf does not change.
    double expLf() noexcept;
    double rateFactor (RateFactor& cache, double x) noexcept;

    void tickFolds (double dt, double k40, double k15, int nV, double spread, double effort,
                    bool active, double shake, double inh, double abdT) noexcept;
    // The sample loop and the throat, W lanes side by side.
    template <int W>
    void renderLanes (float* L, float* R, int n) noexcept;
    // Values of the throat's sample that are constant through a render call.
    struct ThroatCall
    {
        double edgeDivisor, chest, trim, gain;
    };
    template <int W>
    void throatSections() noexcept;
    double glottalReflection() const noexcept;
    void throatGlottalEnd (double uin, double RG) noexcept;
    double throatPressure (double RG, const ThroatCall& call) noexcept;
    template <int W>
    double throatRest (double lipIn, double pr0, const ThroatCall& call) noexcept;
    void renderTwoLanes (float* L, float* R, int n) noexcept;
    void renderFourLanes (float* L, float* R, int n) noexcept;
};
